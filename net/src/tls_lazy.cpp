// OpenSSL loaded the first time it is needed. Linked in, its tables cost every run of brolt
// some hundred pages the loader must relocate and its start-up code a run of CPUID
// instructions, though only an https request uses it: `brolt -V` took twice the time of
// `/bin/true` for little else. So the program defines each OpenSSL function it calls
// (tls_functions.inc) as a stub that jumps through a slot of its own. At first a slot leads to
// the loader: it opens the system's libssl (whose SONAME the headers give), looks every function
// up, fills every slot and goes on to the function called, its arguments untouched. The HTTP
// client asks for the library before it makes a TLS context (tls_library_ready), so a library
// that cannot be loaded is an error of the request, with the loader's reason; a call that
// reached a stub first and cannot be served ends the program with that reason.
//
// The stubs are hidden: nothing outside the executable binds to them. x86-64 only (the build
// links OpenSSL in elsewhere).

#include <dlfcn.h>
#include <openssl/opensslv.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

#include "tls_library.hpp"

#if !defined(__x86_64__)
#error "OpenSSL is loaded when first needed on x86-64 only; configure with -DBROLT_LAZY_TLS=OFF"
#endif

#define BROLT_TLS_TEXT(x) #x
#define BROLT_TLS_STRING(x) BROLT_TLS_TEXT(x)

// A stub, its slot (leading to its lazy entry until the library is loaded) and its lazy entry,
// which names the slot to go through (%r11) to the common entry.
#define BROLT_TLS_FUNCTION(name)           \
  asm(".pushsection .text\n"               \
      ".globl " #name                      \
      "\n"                                 \
      ".hidden " #name                     \
      "\n"                                 \
      ".type " #name ", @function\n" #name \
      ":\n"                                \
      "  jmp *brolt_tls_slot_" #name       \
      "(%rip)\n"                           \
      ".size " #name ", . - " #name        \
      "\n"                                 \
      "brolt_tls_lazy_" #name              \
      ":\n"                                \
      "  leaq brolt_tls_slot_" #name       \
      "(%rip), %r11\n"                     \
      "  jmp brolt_tls_lazy\n"             \
      ".popsection\n"                      \
      ".pushsection .data\n"               \
      ".balign 8\n"                        \
      ".globl brolt_tls_slot_" #name       \
      "\n"                                 \
      ".hidden brolt_tls_slot_" #name      \
      "\n"                                 \
      "brolt_tls_slot_" #name              \
      ":\n"                                \
      "  .quad brolt_tls_lazy_" #name      \
      "\n"                                 \
      ".popsection\n");
#include "tls_functions.inc"
#undef BROLT_TLS_FUNCTION

// The common lazy entry: keeps every register that may carry an argument (and %rax, the count
// of vector arguments of a variadic call), loads the library, and jumps through the slot, which
// now holds the function. The stack is aligned as the ABI wants for the call.
asm(".pushsection .text\n"
    ".type brolt_tls_lazy, @function\n"
    "brolt_tls_lazy:\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  pushq %rdi\n"
    "  pushq %rsi\n"
    "  pushq %rdx\n"
    "  pushq %rcx\n"
    "  pushq %r8\n"
    "  pushq %r9\n"
    "  pushq %rax\n"
    "  pushq %r11\n"
    "  subq $128, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n"
    "  movdqu %xmm1, 16(%rsp)\n"
    "  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n"
    "  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n"
    "  movdqu %xmm7, 112(%rsp)\n"
    "  call brolt_tls_resolve\n"
    "  movdqu 0(%rsp), %xmm0\n"
    "  movdqu 16(%rsp), %xmm1\n"
    "  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n"
    "  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n"
    "  movdqu 112(%rsp), %xmm7\n"
    "  addq $128, %rsp\n"
    "  popq %r11\n"
    "  popq %rax\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rcx\n"
    "  popq %rdx\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  popq %rbp\n"
    "  jmp *(%r11)\n"
    ".size brolt_tls_lazy, . - brolt_tls_lazy\n"
    ".popsection\n");

extern "C" {
#define BROLT_TLS_FUNCTION(name) [[gnu::visibility("hidden")]] extern void* brolt_tls_slot_##name;
#include "tls_functions.inc"
#undef BROLT_TLS_FUNCTION

[[gnu::visibility("hidden")]] void brolt_tls_resolve();
}

namespace {

const char* const library_name = "libssl.so." BROLT_TLS_STRING(OPENSSL_SHLIB_VERSION);

struct Function {
  const char* name;
  void** slot;
};

#define BROLT_TLS_FUNCTION(name) Function{#name, &brolt_tls_slot_##name},
const Function functions[] = {
#include "tls_functions.inc"
};
#undef BROLT_TLS_FUNCTION

struct Library {
  bool ready = false;
  std::string why;  // when not ready
};

// Loaded once, by whichever thread asks first; the slots are filled only when every function
// was found.
const Library& library() {
  static const Library loaded = [] {
    Library l;
    void* handle = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* error = dlerror();
      l.why = error != nullptr ? error : std::string(library_name) + ": cannot be loaded";
      return l;
    }
    std::array<void*, std::size(functions)> found{};
    for (std::size_t i = 0; i < found.size(); ++i) {
      found[i] = dlsym(handle, functions[i].name);
      if (found[i] == nullptr) {
        l.why = std::string(library_name) + ": no symbol " + functions[i].name;
        return l;
      }
    }
    for (std::size_t i = 0; i < found.size(); ++i)
      __atomic_store_n(functions[i].slot, found[i], __ATOMIC_RELEASE);
    l.ready = true;
    return l;
  }();
  return loaded;
}

}  // namespace

extern "C" void brolt_tls_resolve() {
  const Library& l = library();
  if (l.ready) return;
  const std::string message = "brolt: could not load the TLS library: " + l.why + "\n";
  [[maybe_unused]] const auto written = write(STDERR_FILENO, message.data(), message.size());
  std::abort();
}

namespace net::detail {

bool tls_library_ready(std::string& why) {
  const Library& l = library();
  if (!l.ready) why = l.why;
  return l.ready;
}

}  // namespace net::detail
