#pragma once

#include "method_table.hpp"

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The three libraries the agent opens by path at start-up and binds by name. A library that is
// missing, or a name it lacks, does not stop the agent: the methods that need it answer 5004.
namespace brisel3 {

class RuntimeLibrary
{
public:
    RuntimeLibrary() = default;
    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;
    // Libraries stay open for the life of the process: nothing is unloaded.
    ~RuntimeLibrary() = default;

    // Opens the file with lazy binding; false (and nothing bound) when it cannot be opened.
    bool open(const std::string& path);
    // Binds each name in order; names the library lacks stay unbound.
    void bind(std::span<const char* const> names);

    bool isOpen() const { return handle_ != nullptr; }
    const std::string& path() const { return path_; }
    // The bound address of `name`, or nullptr.
    void* symbol(std::string_view name) const;
    size_t boundCount() const;

    // The function `name` as type F, or nullptr when it is not bound. Callers use the typed
    // forms BRISEL3_BOUND and BRISEL3_BOUND_OR_NULL below, which take F from the library's header.
    template <class F> F* find(std::string_view name) const
    {
        return reinterpret_cast<F*>(symbol(name));
    }
    // The same, but throws UnboundFunction when it is not bound, so that the method answers 5004
    // instead of calling it.
    template <class F> F* get(std::string_view name) const
    {
        F* function = find<F>(name);
        if (!function)
            throw UnboundFunction(name);
        return function;
    }

    // Forgets everything (tests only; the agent never unloads).
    void resetForTests();

private:
    void* handle_ = nullptr;
    std::string path_;
    std::vector<std::pair<std::string, void*>> symbols_;
};

// handle1: VELKCryptolib (the card library); handle2: libVELKLibPFX (the PFX library);
// handle3: SolvaneCARDJNI (the bank IC card library).
extern RuntimeLibrary handle1;
extern RuntimeLibrary handle2;
extern RuntimeLibrary handle3;

// The names bound from each library, in binding order.
extern const std::span<const char* const> BANK_CARD_FUNCTIONS;
extern const std::span<const char* const> CARD_LIBRARY_FUNCTIONS;
extern const std::span<const char* const> PFX_LIBRARY_FUNCTIONS;

// The card library's last code becomes `errorCode`, owned by the library (`errorFrom` 0).
void takeLibraryError();

// A text a bound function returned, as the agent's own copy (the library may change its own on
// the next call); "" for null.
inline std::string copied(const char* text)
{
    return text ? std::string(text) : std::string();
}

// The function `fn` of library `lib` with the type its own header declares; every call into a
// library goes through this form (or the next one), never through a name and a type written by
// hand.
#define BRISEL3_BOUND(lib, fn) ((lib).get<decltype(::fn)>(#fn))
// The same, or nullptr where the library lacks it: for a caller that has an answer of its own.
#define BRISEL3_BOUND_OR_NULL(lib, fn) ((lib).find<decltype(::fn)>(#fn))

} // namespace brisel3
