// Per-band statistics of one signal for the beam-search front end: local noise floors and signal
// levels from running percentiles, the quiet / voiced frame classes and the signal start.
//
// All sequences are indexed by frame, 0..frames-1.  The window W is min(frames, 1000) frames.
#pragma once
#include <cstdint>
#include <vector>

namespace signal_tracks {

inline constexpr int kMaxWindow = 1000;

// The 10th and 90th percentile of a set of band values, with the values equal to the set's
// minimum and those equal to its maximum left out.  Values below 1 count as 1.  The set is updated
// one value at a time (no re-sorting per frame).  Band values are small (1..144), so the set is
// kept as a count per value: an insertion or a removal costs nothing and the percentiles are one
// walk over the counts between the minimum and the maximum (a sorted vector moved about 2 KB per
// update in a window of 1000).  A value of kCountedLimit or more turns the set, for good, into a
// sorted vector, the general form; both give the same answers.
class SortedWindow {
public:
    static constexpr int kCountedLimit = 4096;

    explicit SortedWindow(int capacity);
    void Insert(int value);
    void Remove(int value);
    int Size() const { return m_counted ? m_size : static_cast<int>(m_values.size()); }
    // Of the n values strictly between the minimum and the maximum, starting at index e of the
    // sorted set: element e + floor(0.1 n + 0.5) and e + floor(0.9 n + 0.5), kept inside the set.
    void Percentiles(int* p10, int* p90) const;

private:
    void StopCounting();

    bool m_counted = true;
    std::vector<int> m_counts;  // while counted: m_counts[v] is how often v is in the set
    int m_size = 0;             // while counted: the set's size, its minimum and maximum
    int m_min = 0, m_max = 0;
    std::vector<int> m_values;  // once no longer counted: the set, sorted
};

// The six percentile tracks of one value sequence: for every frame the 10th / 90th percentile of
// the window ending at it (left), starting at it (right) and centred on it (middle, frames
// j - W/2 .. j + W - 1 - W/2); near the ends the windows are shortened to the frames that exist.
struct PercentileTracks {
    std::vector<int> left10, right10, middle10;
    std::vector<int> left90, right90, middle90;
};
void ComputePercentileTracks(const std::vector<int>& values, PercentileTracks* tracks);

// Step points of a pair of left / right tracks: jump(j) = |left(j) - right(j)|; frame j is a step
// point when its jump is at least 4, not smaller than either neighbour's and larger than at least
// one of them (a missing neighbour counts as a jump of 0).
std::vector<uint8_t> FindStepPoints(const std::vector<int>& left, const std::vector<int>& right);

// The level of every frame from the tracks and step points: between two step points far apart the
// frame's middle track; near the previous (next) step point of a long segment the right (left)
// track at that step point; in a short segment the middle track at its centre (kept half a window
// from the ends).  Returns false if the segmentation is inconsistent.
bool SegmentLevels(const std::vector<int>& left, const std::vector<int>& right, const std::vector<int>& middle,
                   const std::vector<uint8_t>& stepPoints, std::vector<int>* levels);

// Noise floor (10th percentile level + 3) and signal level (90th percentile level) of a sequence.
// Returns 0, 1 when the floor's segmentation failed, 2 when the signal level's failed.
int FloorAndSignalLevel(const std::vector<int>& values, std::vector<int>* floors, std::vector<int>* levels);

// Frame classes from the quiet flags (after a three-frame majority smoothing that leaves the first
// and last frame as they are), with a = the minimum quiet run: 3 in the middle of a very long
// pause, 4 for speech and the short gaps inside it, 0 otherwise.
std::vector<int32_t> ClassifyFrames(const std::vector<uint8_t>& quiet, int minQuietRun);

// First frame of the first run of `run` consecutive active frames, or -1.
int FirstActiveRun(const std::vector<uint8_t>& active, int run);

}  // namespace signal_tracks
