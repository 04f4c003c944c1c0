// Loading one Cryptoki module by path into a context, and unloading it again.
#include "pkcs11/p11_internal.hpp"

#include <dlfcn.h>

#include <cstring>

// The module of the most recent successful load; the layer holds one loaded module at a time.
PKCS11_MODULE* handle = nullptr;

PKCS11_MODULE* C_LoadModule(const char* path, CK_FUNCTION_LIST** functions)
{
    if (path == nullptr)
        return nullptr;
    auto* module = static_cast<PKCS11_MODULE*>(pkcs11_malloc(sizeof(PKCS11_MODULE)));
    if (module == nullptr)
        return nullptr;
    module->magic = PKCS11_MODULE_MAGIC;
    // The module's constructors run inside dlopen; what they queue is theirs, not the layer's.
    ERR_set_mark();
    module->library = dlopen(path, RTLD_NOW);
    ERR_pop_to_mark();
    if (module->library != nullptr) {
        auto getFunctionList
            = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module->library, "C_GetFunctionList"));
        if (getFunctionList != nullptr && pkcs11_call(getFunctionList, functions) == CKR_OK
            && *functions != nullptr)
            return module;
    }
    C_UnloadModule(module);
    return nullptr;
}

CK_RV C_UnloadModule(PKCS11_MODULE* module)
{
    if (module == nullptr || module->magic != PKCS11_MODULE_MAGIC)
        return CKR_ARGUMENTS_BAD;
    if (module->library != nullptr && dlclose(module->library) < 0)
        return CKR_FUNCTION_FAILED;
    OPENSSL_cleanse(module, sizeof(*module));
    OPENSSL_free(module);
    return CKR_OK;
}

PKCS11_CTX* PKCS11_CTX_new(void)
{
    ERR_load_PKCS11_strings();
    auto* state = static_cast<PKCS11_CTX_STATE*>(pkcs11_malloc(sizeof(PKCS11_CTX_STATE)));
    if (state == nullptr)
        return nullptr;
    auto* ctx = static_cast<PKCS11_CTX*>(pkcs11_malloc(sizeof(PKCS11_CTX)));
    if (ctx == nullptr) {
        OPENSSL_free(state);
        return nullptr;
    }
    ctx->_private = state;
    return ctx;
}

void PKCS11_CTX_init_args(PKCS11_CTX* ctx, const char* init_args)
{
    PKCS11_CTX_STATE* state = PRIVCTX(ctx);
    OPENSSL_free(state->init_args);
    state->init_args = init_args != nullptr ? OPENSSL_strdup(init_args) : nullptr;
}

int PKCS11_CTX_load(PKCS11_CTX* ctx, const char* path)
{
    PKCS11_CTX_STATE* state = PRIVCTX(ctx);
    if (state->module != nullptr) {
        PKCS11err(PKCS11_F_PKCS11_CTX_LOAD, PKCS11_MODULE_LOADED_ERROR);
        return -1;
    }
    handle = C_LoadModule(path, &state->method);
    state->module = handle;
    if (handle == nullptr) {
        state->method = nullptr;
        PKCS11err(PKCS11_F_PKCS11_CTX_LOAD, PKCS11_LOAD_MODULE_ERROR);
        return -1;
    }
    // No CK_C_INITIALIZE_ARGS: the layer makes no concurrent calls and brings no locking functions.
    CK_RV rv = pkcs11_call(state->method->C_Initialize, nullptr);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_CTX_LOAD, rv);
        return -1;
    }
    state->initialized = true;
    CK_INFO info;
    memset(&info, 0, sizeof(info));
    rv = pkcs11_call(state->method->C_GetInfo, &info);
    if (rv != CKR_OK) {
        PKCS11err(PKCS11_F_PKCS11_CTX_LOAD, rv);
        return -1;
    }
    ctx->manufacturer = pkcs11_strdup(
        reinterpret_cast<const char*>(info.manufacturerID), sizeof(info.manufacturerID));
    ctx->description = pkcs11_strdup(
        reinterpret_cast<const char*>(info.libraryDescription), sizeof(info.libraryDescription));
    return 0;
}

unsigned long PKCS11_CTX_unload(PKCS11_CTX* ctx)
{
    // The module that goes is the one loaded last, whatever context asks. The context finalises its
    // own module only while that module is still loaded, and only when it initialised it.
    PKCS11_CTX_STATE* state = ctx != nullptr ? PRIVCTX(ctx) : nullptr;
    if (state != nullptr && state->module != nullptr && state->method != nullptr
        && state->initialized) {
        pkcs11_call(state->method->C_Finalize, nullptr);
        state->initialized = false;
    }
    PKCS11_MODULE* unloading = handle;
    CK_RV rv = C_UnloadModule(unloading);
    if (rv == CKR_OK) {
        // Forget the freed record so that a second unload cannot touch it.
        handle = nullptr;
        if (state != nullptr && state->module == unloading) {
            state->module = nullptr;
            state->method = nullptr;
        }
    }
    return rv;
}

void PKCS11_CTX_free(PKCS11_CTX* ctx)
{
    if (ctx == nullptr)
        return;
    OPENSSL_free(ctx->manufacturer);
    OPENSSL_free(ctx->description);
    OPENSSL_free(PRIVCTX(ctx)->init_args);
    OPENSSL_free(ctx->_private);
    OPENSSL_free(ctx);
}
