// A window of one channel of one audio file, held in a fixed-size buffer of 32-bit samples.
// Read by position (Read, then Sample), written in order (AppendWrite) or at a position (Write).
//
// Positions are channel positions: position p is file sample `offset + p`.  The files are not
// owned and must stay open while attached; detach before closing the file.  One buffer is
// allocated per attachment and reused by every Read.
#pragma once
#include <cstdint>
#include <memory>

class CAudioFile;

class CAudioChannel {
public:
    CAudioChannel() = default;
    CAudioChannel(const CAudioChannel&) = delete;
    CAudioChannel& operator=(const CAudioChannel&) = delete;
    // Detaches.
    ~CAudioChannel();

    // Attaches read-only to `channel` of `file` with a buffer of `capacity` samples, channel
    // position 0 standing for file sample `offset`.  0, or 2031 when the buffer cannot be had
    // (then detached).
    int32_t Attach(const CAudioFile* file, int channel, int capacity, long offset);
    // The same, and the file is also the target of AppendWrite and Write.
    int32_t Attach(CAudioFile* file, int channel, int capacity, long offset);
    // Releases the buffer and forgets the file; keeps the scale-to-16 setting.  Returns 0.
    int32_t Detach();

    // Reads `count` samples from channel position `start` into the buffer.  Returns the samples
    // delivered: 0 when `count` exceeds the capacity (nothing is changed), when the file fails,
    // or at the end of the audio.
    long Read(long start, int count);
    // Pointer to the buffered sample at channel position `position`, or null when it lies
    // outside [buffer start, buffer start + capacity).  Valid until the next Read or Detach;
    // positions past the delivered count point at stale contents.
    int* Sample(long position);
    // True when `sample` points inside the buffer's capacity.
    bool IsValid(int* sample) const;

    // Writes `count` samples at the next append position (file sample offset + buffer start)
    // and advances it by the samples written.  *written receives that count.
    int32_t AppendWrite(const int* samples, int count, int* written);
    // Writes `count` samples at channel position `start`; the append position becomes
    // max(itself, start + written).
    int32_t Write(const int* samples, long start, int count, int* written);

    // Rescales read samples to a 16-bit range: 24-bit files >> 8, 8-bit files << 8; 16- and
    // 32-bit ranges are left alone.  Survives Detach.
    void ScaleTo16() { m_bScaleTo16 = true; }

    // The source's sample rate in Hz, or -1 when detached.
    int GetSamplingRate() const;
    // The source's range bits, or 0 when detached.
    int GetRangeBits() const;

    int GetChannel() const { return m_nChannel; }
    long GetOffset() const { return m_nOffset; }
    int GetCapacity() const { return m_nCapacity; }
    // Channel position of buffer[0]; for writing channels, the next append position.
    long GetBufferStart() const { return m_nBufferStart; }
    // Samples delivered by the last Read.
    int GetValid() const { return m_nValid; }
    const CAudioFile* GetSource() const { return m_pSource; }
    CAudioFile* GetTarget() const { return m_pTarget; }

private:
    int32_t AttachBuffer(int capacity);

    const CAudioFile* m_pSource = nullptr;
    CAudioFile* m_pTarget = nullptr;
    int m_nChannel = 0;
    long m_nOffset = 0;
    std::unique_ptr<int[]> m_pBuffer;
    int m_nCapacity = 0;
    long m_nBufferStart = 0;
    int m_nValid = 0;
    bool m_bScaleTo16 = false;
};
