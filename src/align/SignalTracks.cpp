/*
 * Turns one value per frame into a noise floor and a signal level per frame, and quiet or active
 * flags into frame classes and a start frame. FloorAndSignalLevel runs the first part: one
 * SortedWindow slides over the values and fills six percentile tracks, jumps between the left and
 * right tracks mark where the level changes, and SegmentLevels picks a track value for each frame
 * from the segments between those marks. ClassifyFrames and FirstActiveRun work on flags that the
 * caller derives from such levels. The free functions keep no state between calls, so separate
 * sequences can be measured on separate threads.
 */
#include "align/SignalTracks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace signal_tracks {

SortedWindow::SortedWindow(int capacity) {
    m_values.reserve(static_cast<size_t>(std::max(capacity, 1)) + 1);
    m_counts.assign(256, 0);
}

// Writes the counts out in ascending order, so m_values is sorted without a sort. An empty set
// skips the loop because m_min and m_max may then be left over from removed values. Afterwards
// m_size, m_min and m_max are no longer kept up; Size() reads m_values instead.
void SortedWindow::StopCounting() {
    for (int v = m_min; m_size > 0 && v <= m_max; ++v)
        m_values.insert(m_values.end(), static_cast<size_t>(m_counts[static_cast<size_t>(v)]), v);
    m_counted = false;
    m_counts.clear();
}

void SortedWindow::Insert(int value) {
    // Remove applies the same clamp; without it a 0 stored as 1 would not be found again and would
    // stay in the window.
    value = std::max(value, 1);
    if (m_counted && value >= kCountedLimit) StopCounting();
    if (!m_counted) {
        m_values.insert(std::upper_bound(m_values.begin(), m_values.end(), value), value);
        return;
    }
    if (static_cast<size_t>(value) >= m_counts.size()) m_counts.resize(static_cast<size_t>(value) + 1, 0);
    ++m_counts[static_cast<size_t>(value)];
    m_min = m_size == 0 ? value : std::min(m_min, value);
    m_max = m_size == 0 ? value : std::max(m_max, value);
    ++m_size;
}

void SortedWindow::Remove(int value) {
    value = std::max(value, 1);
    if (!m_counted) {
        auto it = std::lower_bound(m_values.begin(), m_values.end(), value);
        if (it != m_values.end() && *it == value) m_values.erase(it);
        return;
    }
    if (static_cast<size_t>(value) >= m_counts.size() || m_counts[static_cast<size_t>(value)] == 0) return;
    --m_counts[static_cast<size_t>(value)];
    // In an empty set no count would stop the two walks below. The next Insert sets both bounds
    // afresh.
    if (--m_size == 0) return;
    while (m_counts[static_cast<size_t>(m_min)] == 0) ++m_min;
    while (m_counts[static_cast<size_t>(m_max)] == 0) --m_max;
}

void SortedWindow::Percentiles(int* p10, int* p90) const {
    if (Size() == 0) {
        *p10 = *p90 = 0;
        return;
    }
    const int size = Size();
    if (!m_counted) {
        const int minimum = m_values.front();
        const int maximum = m_values.back();
        // e is the first index past the copies of the minimum, top the first copy of the maximum.
        // For 1 1 5 6 7 9, e = 2, top = 5 and n = 3, so i10 = 2 gives 5 and i90 = 5 gives 9: with
        // few values between, the upper index can land on the maximum. If all values are equal, e
        // is the size and the cap at size - 1 keeps the index valid.
        const int e = static_cast<int>(std::upper_bound(m_values.begin(), m_values.end(), minimum) - m_values.begin());
        const int top =
            static_cast<int>(std::lower_bound(m_values.begin(), m_values.end(), maximum) - m_values.begin());
        const int n = std::max(0, top - e);
        const int i10 = std::min(size - 1, e + static_cast<int>(std::floor(0.1 * n + 0.5)));
        const int i90 = std::min(size - 1, e + static_cast<int>(std::floor(0.9 * n + 0.5)));
        *p10 = m_values[static_cast<size_t>(i10)];
        *p90 = m_values[static_cast<size_t>(i90)];
        return;
    }
    // The same indices as the sorted form: e values equal the minimum, the maximum's first
    // index is size minus its count.
    const int e = m_counts[static_cast<size_t>(m_min)];
    const int top = size - m_counts[static_cast<size_t>(m_max)];
    const int n = std::max(0, top - e);
    const int i10 = std::min(size - 1, e + static_cast<int>(std::floor(0.1 * n + 0.5)));
    const int i90 = std::min(size - 1, e + static_cast<int>(std::floor(0.9 * n + 0.5)));
    // One walk up the counts: `below` values lie under v.
    int v = m_min;
    // The second walk continues from the first, as i90 is never below i10. Both end because the
    // indices stay below size, the sum of the counts.
    int below = 0;
    while (below + m_counts[static_cast<size_t>(v)] <= i10) below += m_counts[static_cast<size_t>(v++)];
    *p10 = v;
    while (below + m_counts[static_cast<size_t>(v)] <= i90) below += m_counts[static_cast<size_t>(v++)];
    *p90 = v;
}

void ComputePercentileTracks(const std::vector<int>& values, PercentileTracks* tracks) {
    const int frames = static_cast<int>(values.size());
    const int window = std::min(frames, kMaxWindow);
    const size_t n = static_cast<size_t>(frames);
    for (auto* track : {&tracks->left10, &tracks->right10, &tracks->middle10, &tracks->left90, &tracks->right90,
                        &tracks->middle90})
        track->assign(n, 0);
    if (frames == 0) return;

    // One window slides over the signal: at step k it holds frames k - W + 1 .. k (cut to the
    // signal).  The left track of frame j is step j, the right track step j + W - 1 and the
    // middle track step j + W - 1 - W/2.
    const int steps = frames + window - 1;
    const int rightLag = window - 1;
    // With 5 frames, W is 5 and this lag 2: step 4 holds frames 0..4 and serves as left of frame
    // 4, right of frame 0 and middle of frame 2.
    const int middleLag = window - 1 - window / 2;
    SortedWindow sorted(window);
    for (int k = 0; k < steps; ++k) {
        // Removing before inserting keeps at most W values. Past the last frame the window only
        // shrinks, down to one frame at the final step.
        if (k - window >= 0) sorted.Remove(values[static_cast<size_t>(k - window)]);
        if (k < frames) sorted.Insert(values[static_cast<size_t>(k)]);
        int p10 = 0;
        int p90 = 0;
        sorted.Percentiles(&p10, &p90);
        if (k < frames) {
            tracks->left10[static_cast<size_t>(k)] = p10;
            tracks->left90[static_cast<size_t>(k)] = p90;
        }
        const int r = k - rightLag;
        if (r >= 0 && r < frames) {
            tracks->right10[static_cast<size_t>(r)] = p10;
            tracks->right90[static_cast<size_t>(r)] = p90;
        }
        const int m = k - middleLag;
        if (m >= 0 && m < frames) {
            tracks->middle10[static_cast<size_t>(m)] = p10;
            tracks->middle90[static_cast<size_t>(m)] = p90;
        }
    }
}

std::vector<uint8_t> FindStepPoints(const std::vector<int>& left, const std::vector<int>& right) {
    const size_t frames = left.size();
    std::vector<int> jump(frames);
    for (size_t j = 0; j < frames; ++j) jump[j] = std::abs(left[j] - right[j]);
    std::vector<uint8_t> steps(frames, 0);
    for (size_t j = 0; j < frames; ++j) {
        const int here = jump[j];
        const int before = j > 0 ? jump[j - 1] : 0;
        const int after = j + 1 < frames ? jump[j + 1] : 0;
        // Both edges of a flat top count: jumps 0 5 5 5 0 mark frames 1 and 3, but not frame 2.
        steps[j] = here >= 4 && here >= before && here >= after && (here > before || here > after);
    }
    return steps;
}

bool SegmentLevels(const std::vector<int>& left, const std::vector<int>& right, const std::vector<int>& middle,
                   const std::vector<uint8_t>& stepPoints, std::vector<int>* levels) {
    const int frames = static_cast<int>(left.size());
    const int window = std::min(frames, kMaxWindow);
    const int half = window / 2;
    levels->assign(static_cast<size_t>(frames), 0);
    if (frames == 0) return true;

    // Next step point at or after each frame (else the last frame), found from the end.
    std::vector<int> next(static_cast<size_t>(frames));
    // The last frame closes the final segment, just as frame 0 opens the first, so a signal
    // without step points is one segment.
    int upcoming = frames - 1;
    for (int j = frames - 1; j >= 0; --j) {
        if (stepPoints[static_cast<size_t>(j)]) upcoming = j;
        next[static_cast<size_t>(j)] = upcoming;
    }
    int previous = 0;
    for (int j = 0; j < frames; ++j) {
        if (stepPoints[static_cast<size_t>(j)]) previous = j;
        const int following = next[static_cast<size_t>(j)];
        if (previous > j || following < j || following >= frames) return false;
        int level;
        if (j - previous > half && following - j > half) {
            level = middle[static_cast<size_t>(j)];
        } else if (following - previous > window) {
            // These windows stay inside the segment. With W = 1000 and step points 2000 and 5000,
            // frame 2300 takes right[2000] (frames 2000..2999), frame 4800 takes left[5000]
            // (4001..5000), and frame 3000 has already taken its own middle value.
            level = j - previous <= half ? right[static_cast<size_t>(previous)] : left[static_cast<size_t>(following)];
        } else {
            int centre = (previous + following) / 2;
            // In 3000 frames, a segment 100..400 has its centre moved from 250 to 500, where the
            // window is full. A signal of at most W frames always ends at the same centre, so it
            // gets one level throughout.
            centre = std::min(std::max(centre, half), frames - 1 - half);
            centre = std::max(centre, 0);
            level = middle[static_cast<size_t>(centre)];
        }
        (*levels)[static_cast<size_t>(j)] = level;
    }
    return true;
}

int FloorAndSignalLevel(const std::vector<int>& values, std::vector<int>* floors, std::vector<int>* levels) {
    PercentileTracks tracks;
    ComputePercentileTracks(values, &tracks);
    // Floor and signal level each get step points from their own tracks, so their segments may
    // differ.
    if (!SegmentLevels(tracks.left10, tracks.right10, tracks.middle10, FindStepPoints(tracks.left10, tracks.right10),
                       floors))
        return 1;
    for (int& f : *floors) f += 3;
    if (!SegmentLevels(tracks.left90, tracks.right90, tracks.middle90, FindStepPoints(tracks.left90, tracks.right90),
                       levels))
        return 2;
    return 0;
}

std::vector<int32_t> ClassifyFrames(const std::vector<uint8_t>& quiet, int minQuietRun) {
    const int frames = static_cast<int>(quiet.size());
    std::vector<uint8_t> q(quiet);
    for (int j = 1; j + 1 < frames; ++j) {
        // Votes read the unsmoothed flags, so one correction cannot spread to the next frame. The
        // flags must be 0 or 1, as they are summed.
        const int votes = quiet[static_cast<size_t>(j - 1)] + quiet[static_cast<size_t>(j)] + quiet[static_cast<size_t>(j + 1)];
        q[static_cast<size_t>(j)] = votes >= 2;
    }
    // before[j]: quiet frames just before j; from[j]: quiet frames from j on.
    std::vector<int> before(static_cast<size_t>(frames), 0);
    // The extra zero slot lets the last frame read from[j + 1].
    std::vector<int> from(static_cast<size_t>(frames) + 1, 0);
    for (int j = 1; j < frames; ++j)
        before[static_cast<size_t>(j)] = q[static_cast<size_t>(j - 1)] ? before[static_cast<size_t>(j - 1)] + 1 : 0;
    for (int j = frames - 1; j >= 0; --j)
        from[static_cast<size_t>(j)] = q[static_cast<size_t>(j)] ? from[static_cast<size_t>(j + 1)] + 1 : 0;

    const int64_t a = minQuietRun;
    std::vector<int32_t> classes(static_cast<size_t>(frames), 0);
    for (int j = 0; j < frames; ++j) {
        const int64_t d = before[static_cast<size_t>(j)];
        const int64_t r = from[static_cast<size_t>(j)];
        // With a = 100, class 3 needs 1200 quiet frames on both sides within a run of 7200; a = 0
        // makes every frame 3. Class 4 excludes quiet runs touching either end of the signal. The
        // first active frame after a pause of a or more frames still has d >= a and gets 0; the
        // next has d = 0 and gets 4.
        if (d >= 12 * a && r >= 12 * a && d + r >= 72 * a)
            classes[static_cast<size_t>(j)] = 3;
        else if (j > d && d + r < a && r < frames - j)
            classes[static_cast<size_t>(j)] = 4;
        else
            classes[static_cast<size_t>(j)] = 0;
    }
    return classes;
}

int FirstActiveRun(const std::vector<uint8_t>& active, int run) {
    int length = 0;
    for (int j = 0; j < static_cast<int>(active.size()); ++j) {
        length = active[static_cast<size_t>(j)] ? length + 1 : 0;
        // Returns once the run is long enough: with run = 5 and activity from frame 10, j = 14
        // gives 10.
        if (length >= run) return j - run + 1;
    }
    return -1;
}

}  // namespace signal_tracks
