#pragma once

#include "card_dialogs.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// The card message box's watcher: once a second it counts down (unless the box has no time
// limit) and reads the card state, until the awaited state is seen or the time is gone; then it
// leaves the box's result and asks the box to end. Cancel stops it without that last call.
namespace brisel3 {

class CardWatcher
{
public:
    // `cardState` is called on the watcher thread; `finished` too, once, unless cancelled.
    CardWatcher(const CardMessageBoxSetup& setup, std::function<int()> cardState,
        std::function<void()> finished);
    CardWatcher(const CardWatcher&) = delete;
    CardWatcher& operator=(const CardWatcher&) = delete;
    // Cancels and waits for the thread.
    ~CardWatcher();

    void start();
    // Stops the watcher at once; `finished` is not called afterwards. Any thread.
    void cancel();

    // Read by the box's timer on the main thread.
    int remaining() const { return remaining_; }
    // CARD_BOX_SEEN once the card state was seen in time, else CARD_BOX_TIMED_OUT.
    int result() const { return result_; }

private:
    void run();
    bool waitOneSecond();

    const int type_;
    const bool infinite_;
    std::function<int()> cardState_;
    std::function<void()> finished_;
    std::atomic<int> remaining_;
    std::atomic<int> result_ { CARD_BOX_TIMED_OUT };
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::thread thread_;
};

} // namespace brisel3
