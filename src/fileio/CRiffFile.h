// Files made of RIFF chunks: a four-character identifier, a 32-bit size and the data, padded to
// an even length; 'RIFF' and 'LIST' chunks add a four-character list type and hold sub-chunks.
//
// Reading: RootChunk() gives the 'RIFF' chunk; a Chunk finds and iterates its direct
// sub-chunks.  Iteration is bounded: it stops at the chunk's stated end, at the first header
// that cannot be read whole (a file that ends early), and never visits a position twice.
// Writing: StartListChunk / StartChunk / StopChunk keep a stack of open chunks; a chunk ends
// wherever the file position stands when it is stopped, and Close() stops every open chunk.
#pragma once
#include <cstdint>
#include <deque>

#include "fileio/CUniversalFile.h"
#include "core/CodeException.h"

// A chunk identifier as its four bytes are stored, first byte lowest: RiffID("fmt ").
constexpr uint32_t RiffID(const char (&id)[5]) {
    return uint32_t(uint8_t(id[0])) | (uint32_t(uint8_t(id[1])) << 8) |
           (uint32_t(uint8_t(id[2])) << 16) | (uint32_t(uint8_t(id[3])) << 24);
}
// The same from the first four bytes of a text (which must hold at least four bytes).
uint32_t RiffIDFromText(const char* text);

// Optional receiver of the file errors that the RIFF reader catches.  None exists in this
// system (callers pass null); a receiver could log or collect them.
class CFileErrorLogBase {
public:
    virtual ~CFileErrorLogBase() = default;
    virtual void LogFileError(const CFileIOException& error) = 0;
};

class CRiffFile : public CUniversalFile {
public:
    // Navigation and writing-order errors.  Source "RiffFile".
    class Exception : public CCodeException {
    public:
        enum Code : int32_t {
            kNotRiff = 0,          // RootChunk: the first chunk is not 'RIFF'
            kNotList = 1,          // sub-chunk iteration on a chunk that is neither 'RIFF' nor 'LIST'
            kListViaStartChunk = 2,// StartChunk("RIFF"/"LIST"): lists start with StartListChunk
            kParentNotList = 3,    // StartListChunk inside a chunk that is not a list
            kNoOpenList = 4,       // StartChunk with no open chunk or inside a non-list
        };
        Exception(int32_t code, int line);
        int32_t GetCode() const { return m_nCode; }

    private:
        int32_t m_nCode;
    };

    // A handle on one chunk of an open file.  Cheap to copy; valid while the file stays open.
    class Chunk {
    public:
        Chunk() = default;
        virtual ~Chunk() = default;
        Chunk(const Chunk&) = default;
        Chunk& operator=(const Chunk&) = default;

        // 'RIFF'/'LIST': moves the file position to the first sub-chunk.  Other chunks throw
        // Exception kNotList.
        virtual void Rewind();
        // Reads the sub-chunk header at the file position into `sub` when the position lies
        // inside this chunk; false at the end of the chunk, or when the header cannot be read
        // (the file ended) or would not advance.  Leaves the position at the next sub-chunk.
        virtual bool NextSubChunk(Chunk& sub, CFileErrorLogBase* log);
        // Rewind, then NextSubChunk until a direct sub-chunk whose identifier equals `id`, or a
        // 'LIST'/'RIFF' whose list type equals it.  False when none; the search is not recursive.
        virtual bool FindSubChunk(Chunk& sub, uint32_t id, CFileErrorLogBase* log);
        bool FindSubChunk(Chunk& sub, const char* id, CFileErrorLogBase* log) {
            return FindSubChunk(sub, RiffIDFromText(id), log);
        }
        // Position = first data byte (after the list type for lists).
        virtual void SeekData();
        // Position = start of the header (data start - 12 for lists, - 8 otherwise).
        virtual void SeekHeader();
        // Writes identifier, size and (lists) list type at the current position.
        virtual void WriteHeader();

        uint32_t GetID() const { return m_nID; }
        uint32_t GetListType() const { return m_nListType; }
        // Data size as stored; for lists the stored size minus the 4-byte list type.
        uint32_t GetSize() const { return m_nSize; }
        // The part of the data that the file actually holds: min(size, file length - data start).
        uint32_t GetAvailableSize() const;
        uint32_t GetDataStart() const { return m_nDataStart; }
        // File offset where the next chunk starts: data start + size + pad.
        uint64_t GetNextPosition() const { return uint64_t(m_nDataStart) + m_nSize + (m_nSize & 1u); }
        bool IsList() const;
        CRiffFile* GetFile() const { return m_pFile; }

    private:
        friend class CRiffFile;
        uint32_t m_nID = 0;
        uint32_t m_nSize = 0;
        uint32_t m_nListType = 0;
        uint32_t m_nDataStart = 0;
        CRiffFile* m_pFile = nullptr;
    };

    CRiffFile() = default;
    // Closes the file, finishing any open chunks.
    ~CRiffFile() override;

    // Reads the chunk header at the current position into `chunk` and moves the position to the
    // next chunk.  Returns 0, or the status of a CFileIOException met on the way (handed to
    // `log` first when given), for example 3005 when the header cannot be read whole.
    virtual int32_t ReadNextChunk(Chunk& chunk, CFileErrorLogBase* log);
    // Opens a chunk `id` (first four bytes) inside the innermost open list and writes its header.
    // Throws kNoOpenList or kListViaStartChunk.
    virtual void StartChunk(const char* id);
    // Opens a list of list type `type`: 'RIFF' when no chunk is open, else 'LIST'.  Throws
    // kParentNotList when the innermost open chunk is not a list.
    virtual void StartListChunk(const char* type);
    // Closes the innermost open chunk at the current position: pads to even, rewrites its size,
    // leaves the position after the pad.
    virtual void StopChunk();
    // Reads the first chunk of the file; throws kNotRiff unless it is 'RIFF'.
    virtual Chunk RootChunk(CFileErrorLogBase* log);
    // Stops every open chunk, then flushes and closes.
    void Close() override;

    // Number of chunks open for writing.
    size_t GetOpenChunkCount() const { return m_openChunks.size(); }

private:
    std::deque<Chunk> m_openChunks;
};
