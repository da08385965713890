// What making a restore's folders found so far, level by level.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <set>
#include <string_view>
#include <vector>

#include "errors.h"
#include "stored_names.h"

namespace harvelin {

// What making the folders of the prefixes treated so far found, level by
// level, kept as runs of levels alike for each prefix that brought new
// levels, so it costs a few words a prefix however deep its names go. A
// prefix's levels shared with an earlier one are those of the earlier one
// with the most of them in common: the one before or after it in name order.
class FolderLevels {
  public:
    // A level was made by this run, or was there already (75); any other
    // value is a failure, kFailed + its index in m_failures.
    static constexpr uint32_t kMade = 0;
    static constexpr uint32_t kThere = 1;
    static constexpr uint32_t kFailed = 2;

    struct Run {
        uint32_t from;  // the first level of the run
        uint32_t state;
    };
    struct Prefix {
        std::string_view text;
        uint32_t first;  // its runs in m_runs
        uint32_t count;
    };

    // The earlier prefix sharing the most levels with `text`, and how many.
    const Prefix* Nearest(std::string_view text, size_t& shared) const {
        shared = 0;
        const Prefix* nearest = nullptr;
        auto at = m_prefixes.lower_bound(text);
        if (at != m_prefixes.end()) {
            shared = SharedLevels(text, at->text);
            nearest = &*at;
        }
        if (at != m_prefixes.begin()) {
            const Prefix& before = *std::prev(at);
            const size_t levels = SharedLevels(text, before.text);
            if (nearest == nullptr || levels > shared) {
                shared = levels;
                nearest = &before;
            }
        }
        return shared > 0 ? nearest : nullptr;
    }
    uint32_t StateAt(const Prefix& prefix, size_t level) const {
        const Run* first = m_runs.data() + prefix.first;
        const Run* end = first + prefix.count;
        const Run* at = std::upper_bound(first, end, level,
                                         [](size_t l, const Run& run) { return l < run.from; });
        return (at - 1)->state;
    }
    const Error& Failure(uint32_t state) const { return m_failures[state - kFailed]; }

    // A new prefix's runs: those of `from` for its first `levels` levels,
    // then what Add gives, until Keep.
    void Begin(const Prefix* from, size_t levels) {
        m_start = m_runs.size();
        if (from == nullptr)
            return;
        for (uint32_t k = 0; k < from->count; ++k) {
            const Run run = m_runs[from->first + k];
            if (run.from >= levels)
                break;
            m_runs.push_back(run);
        }
    }
    // A failure like the one before it, by number, extends its run: below a
    // level that cannot be reached every level fails alike.
    void Add(size_t level, uint32_t state, const Error* failure = nullptr) {
        if (m_runs.size() > m_start) {
            const uint32_t last = m_runs.back().state;
            if (failure == nullptr ? last == state : last >= kFailed && Failure(last) == *failure)
                return;
        }
        if (failure != nullptr) {
            state = kFailed + static_cast<uint32_t>(m_failures.size());
            m_failures.push_back(*failure);
        }
        m_runs.push_back({static_cast<uint32_t>(level), state});
    }
    void Keep(std::string_view text) {
        m_prefixes.insert(Prefix{text, static_cast<uint32_t>(m_start),
                                 static_cast<uint32_t>(m_runs.size() - m_start)});
    }

  private:
    struct ByName {
        using is_transparent = void;
        static std::string_view Text(const Prefix& p) { return p.text; }
        static std::string_view Text(std::string_view t) { return t; }
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            return CompareAsStored(Text(a), Text(b)) < 0;
        }
    };
    std::set<Prefix, ByName> m_prefixes;
    std::vector<Run> m_runs;
    std::vector<Error> m_failures;
    size_t m_start = 0;
};

}  // namespace harvelin
