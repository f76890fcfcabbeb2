// A bounded channel between two threads: one sending end that never waits, one receiving end
// that waits for the next item. Dropping either end closes it: the receiver then drains what is
// left and sees the end, the sender's sends fail.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace game {

template <typename T> struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    size_t capacity = 0;
    bool sender_open = true;
    bool receiver_open = true;
};

enum class SendResult { Sent, Full, Closed };

template <typename T> class ChannelSender {
  public:
    ChannelSender() = default;
    explicit ChannelSender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
    ChannelSender(ChannelSender&&) noexcept = default;
    ChannelSender& operator=(ChannelSender&& other) noexcept
    {
        if (this != &other) {
            close();
            s_ = std::move(other.s_);
        }
        return *this;
    }
    ~ChannelSender() { close(); }

    // Never waits: a full or closed channel refuses the item.
    SendResult try_send(T item)
    {
        if (!s_)
            return SendResult::Closed;
        {
            const std::lock_guard lock(s_->mutex);
            if (!s_->receiver_open)
                return SendResult::Closed;
            if (s_->items.size() >= s_->capacity)
                return SendResult::Full;
            s_->items.push_back(std::move(item));
        }
        s_->ready.notify_one();
        return SendResult::Sent;
    }
    void close()
    {
        if (!s_)
            return;
        {
            const std::lock_guard lock(s_->mutex);
            s_->sender_open = false;
        }
        s_->ready.notify_all();
        s_.reset();
    }

  private:
    std::shared_ptr<ChannelState<T>> s_;
};

template <typename T> class ChannelReceiver {
  public:
    ChannelReceiver() = default;
    explicit ChannelReceiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
    ChannelReceiver(ChannelReceiver&&) noexcept = default;
    ChannelReceiver& operator=(ChannelReceiver&&) = delete;
    ~ChannelReceiver()
    {
        if (!s_)
            return;
        const std::lock_guard lock(s_->mutex);
        s_->receiver_open = false;
        s_->items.clear();
    }

    // The next item, waiting as long as needed; none once the sender is gone and nothing is left.
    std::optional<T> receive()
    {
        std::unique_lock lock(s_->mutex);
        s_->ready.wait(lock, [&] { return !s_->items.empty() || !s_->sender_open; });
        if (s_->items.empty())
            return std::nullopt;
        T item = std::move(s_->items.front());
        s_->items.pop_front();
        return item;
    }

  private:
    std::shared_ptr<ChannelState<T>> s_;
};

template <typename T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> make_channel(size_t capacity)
{
    auto s = std::make_shared<ChannelState<T>>();
    s->capacity = capacity;
    return {ChannelSender<T>(s), ChannelReceiver<T>(s)};
}

} // namespace game
