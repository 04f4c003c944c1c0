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

    // The function `name` as type F; throws UnboundFunction when it is not bound, so that the
    // method answers 5004 instead of calling it.
    template <class F> F* get(std::string_view name) const
    {
        void* address = symbol(name);
        if (!address)
            throw UnboundFunction(name);
        return reinterpret_cast<F*>(address);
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

// The function `fn` of library `lib` with the type its own header declares.
#define BRISEL3_BOUND(lib, fn) ((lib).get<decltype(::fn)>(#fn))

} // namespace brisel3
