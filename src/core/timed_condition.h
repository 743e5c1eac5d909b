#pragma once

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>

#include <pthread.h>

namespace skyloupe {

// A condition variable whose timed waits run on the monotonic clock through
// pthread_cond_timedwait. The C++ library's go through pthread_cond_clockwait, which
// ThreadSanitizer does not follow: it then takes every hand-over through such a wait for a race.
class TimedCondition {
public:
    TimedCondition() {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
        pthread_cond_init(&m_condition, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~TimedCondition() { pthread_cond_destroy(&m_condition); }
    TimedCondition(const TimedCondition&) = delete;
    TimedCondition& operator=(const TimedCondition&) = delete;

    void notify_all() { pthread_cond_broadcast(&m_condition); }

    // Waits until `done` holds or `timeout` has passed, with `lock` held on `done`; answers `done`.
    template <typename Done>
    bool waitAtMost(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::duration timeout, Done done) {
        // (The steady clock is the monotonic one.)
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const auto sinceStart = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
        timespec until{};
        until.tv_sec = time_t(sinceStart.count() / 1000000000);
        until.tv_nsec = long(sinceStart.count() % 1000000000);
        while (!done()) {
            if (pthread_cond_timedwait(&m_condition, lock.mutex()->native_handle(), &until) == ETIMEDOUT) {
                return done();
            }
        }
        return true;
    }

private:
    pthread_cond_t m_condition;
};

} // namespace skyloupe
