#include "common/mapping_guard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace tolmek::mapping_guard {

namespace {

// A slot is Free, being filled (Claimed) or Live; the handler looks only at Live slots, whose
// range was stored before the state became Live.
enum State : int { kFree = 0, kClaimed = 1, kLive = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> damaged{false};
};

static_assert(std::atomic<std::uintptr_t>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

Slot g_slots[kSlots];
std::uintptr_t g_page_size = 4096;
struct sigaction g_previous {};
std::atomic<bool> g_installed{false};

// Hands a fault that is not ours to the action that was installed before. The default action
// is restored and the signal raised again: it is blocked inside this handler, so it ends the
// process as soon as the handler returns (a fault would also recur on the same instruction).
void chain(int signal, siginfo_t* info, void* context) {
  if (g_previous.sa_flags & SA_SIGINFO) {
    if (g_previous.sa_sigaction != nullptr) g_previous.sa_sigaction(signal, info, context);
    return;
  }
  if (g_previous.sa_handler == SIG_IGN && info->si_code <= 0) return;  // sent, not a fault
  if (g_previous.sa_handler == SIG_DFL || g_previous.sa_handler == SIG_IGN) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    return;
  }
  g_previous.sa_handler(signal);
}

// Only async-signal-safe calls here: atomics on the table and mmap.
void on_sigbus(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  for (Slot& slot : g_slots) {
    if (slot.state.load(std::memory_order_acquire) != kLive) continue;
    const std::uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
    const std::uintptr_t end = slot.end.load(std::memory_order_relaxed);
    if (address < begin || address >= end) continue;
    // The file lost its pages from here on (it shrank); zeros stand in for all of them at
    // once, so that the rest of the read does not fault page by page.
    const std::uintptr_t page = address & ~(g_page_size - 1);
    void* zeros = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                         MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (zeros == MAP_FAILED) break;
    slot.damaged.store(true, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  errno = saved_errno;
  chain(signal, info, context);
}

bool install_handler() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = on_sigbus;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    g_installed.store(::sigaction(SIGBUS, &action, &g_previous) == 0, std::memory_order_release);
  });
  return g_installed.load(std::memory_order_acquire);
}

}  // namespace

int register_range(const void* begin, std::size_t length) {
  if (!install_handler()) return -1;
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire))
      continue;
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    slot.begin.store(start, std::memory_order_relaxed);
    slot.end.store(start + length, std::memory_order_relaxed);
    slot.damaged.store(false, std::memory_order_relaxed);
    slot.state.store(kLive, std::memory_order_release);
    return i;
  }
  return -1;
}

void unregister_range(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  g_slots[slot].state.store(kFree, std::memory_order_release);
}

bool damaged(int slot) {
  return slot >= 0 && slot < kSlots && g_slots[slot].damaged.load(std::memory_order_acquire);
}

}  // namespace tolmek::mapping_guard
