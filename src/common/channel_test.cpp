// The multi-producer channel: order, disconnection on either side, and bounded waiting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/channel.hpp"

using namespace tolmek;

TEST(Channel, DeliversEachProducersValuesInOrderAndEndsWhenAllSendersAreGone) {
  auto [sender, receiver] = make_channel<int>();
  constexpr int kProducers = 4, kEach = 1000;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    // Each thread captures its own copy of the sender, so each is one more producer. A value p *
    // kEach + i carries its producer as value / kEach and its index as value % kEach: 2017 is
    // producer 2, index 17.
    producers.emplace_back([p, tx = sender] mutable {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(tx.send(p * kEach + i));
    });
  }
  // Dropping the original leaves only the threads' copies, so recv() gives nullopt once all four
  // threads have finished and the queue is drained.
  sender.reset();
  std::vector<int> last(kProducers, -1);
  int count = 0;
  while (auto value = receiver.recv()) {
    const int producer = *value / kEach;
    // Order is only kept within one producer, so each index is compared with that producer's
    // previous one, starting from -1.
    EXPECT_GT(*value % kEach, last[producer]);
    last[producer] = *value % kEach;
    ++count;
  }
  for (auto& thread : producers) thread.join();
  EXPECT_EQ(count, kProducers * kEach);
  EXPECT_FALSE(receiver.try_recv());
}

TEST(Channel, QueuedValuesOutliveTheSenders) {
  auto [sender, receiver] = make_channel<std::string>();
  ASSERT_TRUE(sender.send("a"));
  ASSERT_TRUE(sender.send("b"));
  sender.reset();
  EXPECT_EQ(receiver.recv(), "a");
  EXPECT_EQ(receiver.recv(), "b");
  EXPECT_EQ(receiver.recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [sender, receiver] = make_channel<int>();
  ASSERT_TRUE(sender.send(1));
  receiver.close();
  EXPECT_FALSE(sender.send(2));
}

TEST(Channel, BoundedSendWaitsForRoomAndWakesWhenTheReceiverLeaves) {
  auto [sender, receiver] = make_bounded_channel<int>(1);
  ASSERT_TRUE(sender.send(1));
  std::atomic<bool> second_sent{false}, queue_full_again{false};
  std::thread producer([&, tx = sender]() mutable {
    EXPECT_TRUE(tx.send(2));  // waits until 1 is taken
    second_sent = true;
    EXPECT_TRUE(tx.send(3));  // fills the queue again
    queue_full_again = true;
    EXPECT_FALSE(tx.send(4));  // waits until the receiver is gone (or finds it gone)
  });
  // The pause gives the producer time to block on send(2) while 1 fills the queue; a send that
  // returned early would have set second_sent.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(second_sent);
  EXPECT_EQ(receiver.recv(), 1);
  EXPECT_EQ(receiver.recv(), 2);
  while (!queue_full_again) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  receiver.close();
  producer.join();
}

TEST(Channel, CapacityZeroHandsEachValueOver) {
  auto [sender, receiver] = make_bounded_channel<int>(0);
  std::atomic<int> delivered{0};
  std::thread producer([&, tx = std::move(sender)]() mutable {
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(tx.send(i));
      delivered = i + 1;  // only after the receiver took the value
    }
  });
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // With capacity 0, delivered reaches i only after recv() took value i - 1, so before the i-th
    // recv it is at most i.
    EXPECT_LE(delivered.load(), i);  // send(i) cannot have returned before it is received
    EXPECT_EQ(receiver.recv(), i);
  }
  producer.join();
  EXPECT_EQ(delivered, 3);
  EXPECT_EQ(receiver.recv(), std::nullopt);
}
