/*
 * Keeps a list of listeners in a state object shared through a shared_ptr and guarded by one
 * mutex; connect adds a slot and returns a Subscription that holds only weak pointers to the state
 * and the slot. Firing copies the slot list under the lock and calls each still-connected slot
 * outside it, so a handler may connect, disconnect or fire without locking the mutex twice.
 * Subscription owns the disconnect callback and runs it at most once, on reset or destruction.
 */
#pragma once
// A synchronous event with any number of listeners, and the handle that keeps a listener connected.

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// Disconnects its listener when destroyed. Move-only.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> disconnect) : _disconnect(std::move(disconnect)) {}
    // The moved-from object is left empty, so only one of the two ever disconnects.
    Subscription(Subscription&& other) noexcept : _disconnect(std::exchange(other._disconnect, {})) {}
    Subscription& operator=(Subscription&& other) noexcept
    {
        if (this != &other) {
            // A subscription assigned over drops the listener it held first.
            reset();
            _disconnect = std::exchange(other._disconnect, {});
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        // Emptied before the call, so a second reset, or the destructor after one, calls nothing.
        if (auto disconnect = std::exchange(_disconnect, {}))
            disconnect();
    }
    bool connected() const { return static_cast<bool>(_disconnect); }

private:
    std::function<void()> _disconnect;
};

// Listeners are called in subscription order. A listener may fire events or subscribe and
// unsubscribe while it runs; one disconnected during a call is not called afterwards.
template <typename... Args>
class HubEvent {
public:
    using Handler = std::function<void(Args...)>;

    // Dropping the returned Subscription disconnects at once.
    [[nodiscard]] Subscription connect(Handler handler)
    {
        auto slot = std::make_shared<Slot>(Slot{std::move(handler), true});
        {
            std::lock_guard lock(_state->mutex);
            _state->slots.push_back(slot);
        }
        // Weak pointers let a Subscription outlive the event: once the state is gone, the
        // disconnect does nothing.
        std::weak_ptr<State> weak_state = _state;
        std::weak_ptr<Slot> weak_slot = slot;
        return Subscription([weak_state, weak_slot] {
            auto state = weak_state.lock();
            auto slot = weak_slot.lock();
            if (!state || !slot)
                return;
            std::lock_guard lock(state->mutex);
            // Cleared under the lock, which is what keeps a firing that already copied this slot
            // from calling it.
            slot->connected = false;
            // Removed by pointer, so a handler connected twice loses only this connection.
            std::erase(state->slots, slot);
        });
    }

    void operator()(Args... args) const
    {
        std::vector<std::shared_ptr<Slot>> slots;
        {
            std::lock_guard lock(_state->mutex);
            // A copy, so handlers can change the list; a listener connected during this call is
            // first called on the next one.
            slots = _state->slots;
        }
        for (const auto& slot : slots) {
            bool connected;
            {
                // Locked only to read the flag: the handler runs unlocked, since std::mutex is not
                // recursive.
                std::lock_guard lock(_state->mutex);
                connected = slot->connected;
            }
            if (connected)
                slot->handler(args...);
        }
    }

    std::size_t listener_count() const
    {
        std::lock_guard lock(_state->mutex);
        return _state->slots.size();
    }

private:
    struct Slot {
        Handler handler;
        bool connected;
    };
    struct State {
        std::mutex mutex;
        std::vector<std::shared_ptr<Slot>> slots;
    };
    // A copy of a HubEvent shares this state, and with it the listeners.
    std::shared_ptr<State> _state = std::make_shared<State>();
};
