/*
 * Runs the card message box countdown on a thread of its own. start launches run, which waits one
 * second at a time on the condition variable, so cancel can wake it at once. remaining_ and
 * result_ are atomics that the main thread reads, and cancelled_ is guarded by mutex_.
 */
#include "card_watcher.hpp"

#include "card_presence.hpp"

#include <chrono>

namespace brisel3 {

CardWatcher::CardWatcher(const CardMessageBoxSetup& setup, std::function<int()> cardState,
    std::function<void()> finished)
    : type_(setup.type)
    , infinite_(setup.infinite)
    , cardState_(std::move(cardState))
    , finished_(std::move(finished))
    , remaining_(setup.seconds)
{ }

CardWatcher::~CardWatcher()
{
    // Cancelling before the join keeps the destructor from waiting out the whole countdown.
    cancel();
    if (thread_.joinable())
        thread_.join();
}

void CardWatcher::start()
{
    thread_ = std::thread([this] { run(); });
}

void CardWatcher::cancel()
{
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    wake_.notify_all();
}

bool CardWatcher::waitOneSecond()
{
    std::unique_lock lock(mutex_);
    // False when cancel wakes the wait, true after a full second passes uncancelled.
    return !wake_.wait_for(lock, std::chrono::seconds(1), [this] { return cancelled_; });
}

void CardWatcher::run()
{
    while (remaining_ > 0) {
        if (!waitOneSecond())
            return;
        // With no time limit the shown seconds stay put, and only the awaited state ends the loop.
        if (!infinite_)
            --remaining_;
        const int state = cardState_();
        if (type_ == CARD_BOX_WAIT_REMOVAL && state == CARD_STATE_NO_CARD)
            break;
        if (type_ == CARD_BOX_WAIT_INSERTION && state == CARD_STATE_CARD_PRESENT)
            break;
    }
    // SEEN is set only when the loop broke with time still left.
    if (remaining_ > 0)
        result_ = CARD_BOX_SEEN;
    {
        std::lock_guard lock(mutex_);
        // A cancel that arrives during the last check still suppresses finished_.
        if (cancelled_)
            return;
    }
    finished_();
}

} // namespace brisel3
