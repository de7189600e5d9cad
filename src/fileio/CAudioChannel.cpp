/*
 * Moves samples between a caller and one channel of a CAudioFile, adding the attachment's offset
 * to each position. Attach allocates the buffer that Read fills and Sample looks into; the write
 * methods pass the caller's samples straight to the target and leave the buffer's contents alone.
 * Read, AppendWrite and Write share m_nBufferStart, so a Read on a writable channel also moves the
 * next append position.
 */
#include "fileio/CAudioChannel.h"
#include "core/ErrorCodes.h"

#include <algorithm>
#include <new>

#include "fileio/CAudioFile.h"

CAudioChannel::~CAudioChannel() { Detach(); }

int32_t CAudioChannel::AttachBuffer(int capacity) {
    Detach();
    if (capacity < 0) return kStatusNoMemory;
    // A capacity of 0 still allocates one element, while m_nCapacity stays 0, so no position or
    // pointer passes the range checks.
    m_pBuffer.reset(new (std::nothrow) int[size_t(capacity > 0 ? capacity : 1)]);
    if (!m_pBuffer) {
        Detach();
        return kStatusNoMemory;
    }
    return 0;
}

int32_t CAudioChannel::Attach(const CAudioFile* file, int channel, int capacity, long offset) {
    int32_t status = AttachBuffer(capacity);
    if (status != 0) return status;
    m_pSource = file;
    m_pTarget = nullptr;
    m_nChannel = channel;
    m_nCapacity = capacity;
    m_nOffset = offset;
    return 0;
}

int32_t CAudioChannel::Attach(CAudioFile* file, int channel, int capacity, long offset) {
    // The cast selects the read-only overload; without it this method would call itself endlessly.
    int32_t status = Attach(static_cast<const CAudioFile*>(file), channel, capacity, offset);
    if (status == 0) m_pTarget = file;
    return status;
}

int32_t CAudioChannel::Detach() {
    m_pBuffer.reset();
    m_pSource = nullptr;
    m_pTarget = nullptr;
    m_nChannel = 0;
    m_nOffset = 0;
    m_nCapacity = 0;
    m_nBufferStart = 0;
    m_nValid = 0;
    return 0;
}

long CAudioChannel::Read(long start, int count) {
    if (count > m_nCapacity || m_pSource == nullptr) return 0;
    m_nBufferStart = start;
    int got = 0;
    int32_t status = m_pSource->Read(m_nChannel, m_nOffset + start, count, m_pBuffer.get(), &got, 0);
    // Set before the status check, so after a failed read GetValid gives the count the file
    // reported although Read returns 0.
    m_nValid = got;
    if (status != 0) return 0;
    if (m_bScaleTo16) {
        int bits = m_pSource->GetRangeBits();
        int* p = m_pBuffer.get();
        if (bits == 24) {
            // For example, 8388607 becomes 32767.
            for (int i = 0; i < count; ++i) p[i] >>= 8;
        } else if (bits == 8) {
            // Left shift of a negative value through unsigned arithmetic: same bits, no UB.
            for (int i = 0; i < count; ++i) p[i] = int(uint32_t(p[i]) << 8);
        }
    }
    return m_nValid;
}

int* CAudioChannel::Sample(long position) {
    // The limit is the capacity, not m_nValid: with start 100 and capacity 50, positions 100 to
    // 149 are accepted however few samples arrived.
    if (!m_pBuffer || position < m_nBufferStart || position >= m_nBufferStart + m_nCapacity) return nullptr;
    return m_pBuffer.get() + (position - m_nBufferStart);
}

bool CAudioChannel::IsValid(int* sample) const {
    if (!m_pBuffer || sample == nullptr) return false;
    return sample >= m_pBuffer.get() && sample < m_pBuffer.get() + m_nCapacity;
}

int32_t CAudioChannel::AppendWrite(const int* samples, int count, int* written) {
    int put = 0;
    int32_t status = m_pTarget != nullptr
                         ? m_pTarget->Write(m_nChannel, m_nOffset + m_nBufferStart, count, samples, &put)
                         : kStatusUnsupportedOperation;
    // Advances by what was written, even when the status is an error. With offset 1000 and buffer
    // start 200, 50 samples go to file sample 1200 and the next append position is 250.
    m_nBufferStart += put;
    if (written != nullptr) *written = put;
    return status;
}

int32_t CAudioChannel::Write(const int* samples, long start, int count, int* written) {
    int put = 0;
    int32_t status = m_pTarget != nullptr ? m_pTarget->Write(m_nChannel, m_nOffset + start, count, samples, &put)
                                          : kStatusUnsupportedOperation;
    // Writing 50 samples at 100 moves an append position of 0 to 150 but leaves one of 400 alone,
    // so rewriting earlier audio does not pull appends back.
    m_nBufferStart = std::max(m_nBufferStart, start + put);
    if (written != nullptr) *written = put;
    return status;
}

int CAudioChannel::GetSamplingRate() const { return m_pSource != nullptr ? m_pSource->GetSampleRate() : -1; }

int CAudioChannel::GetRangeBits() const { return m_pSource != nullptr ? m_pSource->GetRangeBits() : 0; }
