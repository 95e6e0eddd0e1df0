// Multi-producer channels: a queue of values between threads with blocking send and receive.
//
//   auto [tx, rx] = make_channel<T>();          unbounded: a send never waits
//   auto [tx, rx] = make_bounded_channel<T>(n);  a send waits while n values are queued; with
//                                                n = 0 a send waits until its value is received
//
// Senders are copyable (every copy is one more producer); the receiver is move-only. The channel
// disconnects on either side:
//   - when every sender is gone, recv() still returns what is queued, then nullopt;
//   - when the receiver is gone, send() returns false at once (also a send that was waiting),
//     and the values still queued are released.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tolmek {

namespace channel_detail {

template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable readable;  // a value arrived, or the last sender left
  std::condition_variable writable;  // room appeared, a value was received, or the receiver left
  std::deque<T> queue;
  std::optional<std::size_t> capacity;  // none: unbounded
  std::size_t senders = 1;
  bool receiver_alive = true;
  std::uint64_t sent = 0;      // values ever queued
  std::uint64_t received = 0;  // values ever taken

  // Room for one more value: unbounded, below capacity, or (capacity 0) an empty queue.
  bool has_room() const {
    if (!capacity) return true;
    return queue.size() < (*capacity == 0 ? 1 : *capacity);
  }
};

}  // namespace channel_detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues the value, waiting while a bounded channel is full (capacity 0: until the value is
  // received). Returns false, dropping the value, when the receiver is gone.
  bool send(T value) {
    if (!state_) return false;
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.writable.wait(lock, [&] { return !s.receiver_alive || s.has_room(); });
    if (!s.receiver_alive) return false;
    s.queue.push_back(std::move(value));
    const std::uint64_t ticket = s.sent++;
    s.readable.notify_one();
    if (s.capacity && *s.capacity == 0) {
      // A rendezvous: the value counts as delivered only once the receiver took it.
      s.writable.wait(lock, [&] { return !s.receiver_alive || s.received > ticket; });
      return s.received > ticket;
    }
    return true;
  }

  // Drops this producer; the channel disconnects when the last one is dropped.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      if (--state_->senders == 0) state_->readable.notify_all();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // The next value in send order, waiting for one; nullopt once the queue is empty and every
  // sender is gone.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    auto& s = *state_;
    std::unique_lock lock(s.mutex);
    s.readable.wait(lock, [&] { return !s.queue.empty() || s.senders == 0; });
    return take(lock);
  }

  // The next value if one is queued now; never waits.
  std::optional<T> try_recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    return take(lock);
  }

  // Disconnects the receiving side: waiting and later sends fail, queued values are released.
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);
      state_->writable.notify_all();
    }
    state_.reset();
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>& lock) {
    auto& s = *state_;
    if (s.queue.empty()) return std::nullopt;
    std::optional<T> value(std::move(s.queue.front()));
    s.queue.pop_front();
    ++s.received;
    lock.unlock();
    s.writable.notify_all();
    return value;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

// An unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel holding at most `capacity` queued values; 0 makes every send a hand-over.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tolmek
