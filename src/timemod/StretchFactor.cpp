// CStretchFactor: per-Dub-frame stretch factors from the warp path.
#include "timemod/StretchFactor.h"

#include <cstdlib>

#include "lists/PathFile.h"

CStretchFactor::CStretchFactor(CPathFile* path, int frameLength, int hop)
    : m_nFrameLength(frameLength > 0 ? frameLength : 1), m_nHop(hop) {
    std::vector<int32_t> entries;
    if (path != nullptr && path->GetEntries() > 0) {
        entries.resize(static_cast<size_t>(path->GetEntries()));
        const int got = path->Read(0, path->GetEntries(), entries.data());
        entries.resize(static_cast<size_t>(got > 0 ? got : 0));
    }
    GenSlope(entries);
}

void CStretchFactor::GenSlope(const std::vector<int32_t>& entries) {
    m_Factors.clear();
    m_Silent.clear();
    const int n = static_cast<int>(entries.size());
    if (n < 2) return;
    auto magnitude = [&entries](int j) { return std::abs(entries[static_cast<size_t>(j)]); };
    auto silent = [&entries](int j) { return entries[static_cast<size_t>(j)] < 0; };
    auto append = [this](float factor, bool flag) {
        m_Factors.push_back(factor);
        m_Silent.push_back(flag);
    };

    int b = magnitude(0);
    int j = 1;
    while (j < n - 1) {
        int c = magnitude(j);
        const bool flag = silent(j);
        ++j;
        if (c == b) {
            // Dub frame b is held: it lasts d Aligned frames, up to the first different entry.
            int d = 2;
            while (j < n - 1 && magnitude(j) == b) {
                ++d;
                ++j;
            }
            if (j < n - 1) {
                c = magnitude(j);
                ++j;
            }
            if (c > b + 1) {
                // The hold ends with a step over the Dub frames b + 1 .. c - 1: they share the
                // last of the d Aligned frames with b, so every Dub frame keeps its own factor
                // and the list stays in step with the Dub.
                const float share = 1.0f / static_cast<float>(c - b);
                append(static_cast<float>(d - 1) + share, flag);
                for (int k = b + 1; k < c; ++k) append(share, flag);
            } else {
                append(static_cast<float>(d), flag);
            }
        } else if (c > b) {
            const float share = 1.0f / static_cast<float>(c - b);
            for (int k = b; k < c; ++k) append(share, flag);
        }
        b = c;
    }

    // Pairwise smoothing of voiced steps.
    const size_t count = m_Factors.size();
    for (size_t i = 0; i + 1 < count;) {
        if (m_Factors[i] != m_Factors[i + 1] && !m_Silent[i] && !m_Silent[i + 1]) {
            const float mean = 0.5f * (m_Factors[i] + m_Factors[i + 1]);
            m_Factors[i] = m_Factors[i + 1] = mean;
            i += 2;
        } else {
            ++i;
        }
    }
}

float CStretchFactor::GetSlope(int a) const {
    const int64_t start = static_cast<int64_t>(a) * m_nHop;
    const int64_t i = start / m_nFrameLength;
    const int64_t count = static_cast<int64_t>(m_Factors.size());
    if (a < 0 || i >= count - 2) return 1.0f;
    const int64_t r = static_cast<int64_t>(m_nFrameLength) * (i + 1) - start;
    const float fi = m_Factors[static_cast<size_t>(i)];
    if (r >= m_nHop) return fi;
    const float w = static_cast<float>(r) / static_cast<float>(m_nHop);
    return fi * w + m_Factors[static_cast<size_t>(i + 1)] * (1.0f - w);
}

bool CStretchFactor::IsSilentFrame(int a, int hop) const {
    const int64_t i = static_cast<int64_t>(a) * hop / m_nFrameLength;
    const int64_t count = static_cast<int64_t>(m_Silent.size());
    if (a < 0 || i < 0 || i >= count - 1) return false;
    return m_Silent[static_cast<size_t>(i)];
}
