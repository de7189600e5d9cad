// Scales between mark positions (feature frames) and pixels of the graph.
//
// The graph fills a scale from its current zoom and scroll: a trace drawn with `traceOffset`
// frames of shift shows frames viewStart .. viewStart + viewLength of the time line across
// viewWidth pixels starting at pixel `pixelOrigin`.
//
//   ToPixel(p)  = origin + (p + traceOffset - viewStart) / viewLength * viewWidth,
//                 clamped to -32768..32767, truncated;
//   ToSample(x) = (x - origin) * viewLength / viewWidth + viewStart - traceOffset, truncated.
//
// The three scales differ only in how ToSample's result is taken: protected blocks and waypoints
// use unsigned positions (a result below 0 becomes 0), playback ranges signed ones.
#pragma once
#include <cstdint>

class CMarkScale {
public:
    CMarkScale() = default;
    CMarkScale(double traceOffset, double viewStart, int32_t pixelOrigin, double viewLength, double viewWidth)
        : m_dTraceOffset(traceOffset),
          m_dViewStart(viewStart),
          m_nPixelOrigin(pixelOrigin),
          m_dViewLength(viewLength),
          m_dViewWidth(viewWidth) {}

    void Set(double traceOffset, double viewStart, int32_t pixelOrigin, double viewLength, double viewWidth) {
        *this = CMarkScale(traceOffset, viewStart, pixelOrigin, viewLength, viewWidth);
    }

    // The pixel of a position, clamped to -32768..32767.  A degenerate scale (zero length) that
    // gives no number maps to the pixel origin.
    int32_t ToPixel(double position) const;

    double GetTraceOffset() const { return m_dTraceOffset; }
    double GetViewStart() const { return m_dViewStart; }
    int32_t GetPixelOrigin() const { return m_nPixelOrigin; }
    double GetViewLength() const { return m_dViewLength; }
    double GetViewWidth() const { return m_dViewWidth; }

protected:
    // The untruncated position of a pixel.
    double PositionOf(int32_t pixel) const;

    double m_dTraceOffset = 0.0;
    double m_dViewStart = 0.0;
    int32_t m_nPixelOrigin = 0;
    double m_dViewLength = 0.0;
    double m_dViewWidth = 0.0;
};

// Unsigned positions: a pixel left of frame 0 gives 0; a result beyond the 64-bit range or no
// number at all saturates (0 for no number).
class CUnsignedMarkScale : public CMarkScale {
public:
    using CMarkScale::CMarkScale;
    int32_t ToPixel(uint64_t position) const { return CMarkScale::ToPixel(static_cast<double>(position)); }
    uint64_t ToSample(int32_t pixel) const;
};

// Scale of one waypoint track.
class CWaypointScale : public CUnsignedMarkScale {
public:
    using CUnsignedMarkScale::CUnsignedMarkScale;
};

// Scale of the protected-block strip (Dub frames).
class CProtectedAreaScale : public CUnsignedMarkScale {
public:
    using CUnsignedMarkScale::CUnsignedMarkScale;
};

// Scale of a playback-range strip; positions are signed (saturating at the 64-bit range, 0 for
// no number).
class CPlayAreaScale : public CMarkScale {
public:
    using CMarkScale::CMarkScale;
    int32_t ToPixel(int64_t position) const { return CMarkScale::ToPixel(static_cast<double>(position)); }
    int64_t ToSample(int32_t pixel) const;
};

// The two waypoint tracks.
enum WaypointTrack : int32_t { Guide = 0, Dub = 1 };

// One scale per waypoint track.  A track other than Guide or Dub is a broken contract.
class CWaypointScales {
public:
    void SetTrack(WaypointTrack nTrack, const CWaypointScale& scale);
    const CWaypointScale& GetTrack(WaypointTrack nTrack) const;
    int32_t ToPixel(WaypointTrack nTrack, uint64_t position) const;
    uint64_t ToSample(WaypointTrack nTrack, int32_t pixel) const;

private:
    CWaypointScale m_Scales[2];
};
