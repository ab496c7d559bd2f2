// A thread's cache of transform plans by length, bounded by count and by
// the summed lengths it keeps.
#pragma once

#include <cstddef>
#include <list>
#include <memory>

namespace th::fft {

// Plans kept per cache. A plan holds twiddle tables of about its length,
// so the cache is bounded by count and by the summed lengths it keeps; the
// least recently used plan goes first, and a plan longer than the whole
// budget serves its one call only (planning is cheap beside a transform of
// that length).
constexpr std::size_t kPlansPerPlanner = 16;
constexpr std::size_t kPlannedLengthBudget = std::size_t{1} << 22;

template <class P>
class PlanCache {
public:
    std::shared_ptr<const P> plan(std::size_t length) {
        for (auto it = plans_.begin(); it != plans_.end(); ++it) {
            if ((*it)->length() != length) continue;
            plans_.splice(plans_.begin(), plans_, it);
            return plans_.front();
        }
        auto made = std::make_shared<const P>(length);
        if (length > kPlannedLengthBudget) return made;
        plans_.push_front(made);
        kept_ += length;
        while (plans_.size() > kPlansPerPlanner || kept_ > kPlannedLengthBudget) {
            kept_ -= plans_.back()->length();
            plans_.pop_back();
        }
        return made;
    }

private:
    std::list<std::shared_ptr<const P>> plans_;
    std::size_t kept_ = 0;
};

}  // namespace th::fft
