/*
 * Reads and writes RIFF files as nested chunks on one seekable stream. For reading, RootChunk
 * yields the outermost chunk, and its sub-chunks are walked or searched through ReadNextChunk,
 * which leaves the stream at the following chunk. For writing, a stack of open chunks records the
 * nesting: starting a chunk writes a header with a provisional size, and StopChunk goes back to
 * fill in the real one. Both directions depend on the stream position, so code that seeks inside a
 * chunk must restore it before continuing a walk.
 */
#include "fileio/CRiffFile.h"

#include <algorithm>

namespace {

constexpr uint32_t kRIFF = RiffID("RIFF");
constexpr uint32_t kLIST = RiffID("LIST");

const char* RiffExceptionText(int32_t code) {
    switch (code) {
        case CRiffFile::Exception::kNotRiff: return "the file does not start with a RIFF chunk";
        case CRiffFile::Exception::kNotList: return "the chunk has no sub-chunks";
        case CRiffFile::Exception::kListViaStartChunk: return "lists are started with StartListChunk";
        case CRiffFile::Exception::kParentNotList: return "the open chunk is not a list";
        case CRiffFile::Exception::kNoOpenList: return "no list is open";
        default: return "RIFF error";
    }
}

}  // namespace

// The first character goes in the low byte, the reverse of FourCharCode: "LIST" gives 0x5453494C.
// Four bytes must be readable at `text`.
uint32_t RiffIDFromText(const char* text) {
    return uint32_t(uint8_t(text[0])) | (uint32_t(uint8_t(text[1])) << 8) | (uint32_t(uint8_t(text[2])) << 16) |
           (uint32_t(uint8_t(text[3])) << 24);
}

CRiffFile::Exception::Exception(int32_t code, int line)
    : CCodeException("RiffFile", line, RiffExceptionText(code)), m_nCode(code) {}

// ---------------------------------------------------------------------------------------------
// Chunk

bool CRiffFile::Chunk::IsList() const { return m_nID == kRIFF || m_nID == kLIST; }

// Caps the declared size at what the file holds: 1000 bytes declared from offset 44 in a 544-byte
// file give 500.
uint32_t CRiffFile::Chunk::GetAvailableSize() const {
    if (m_pFile == nullptr) return m_nSize;
    uint64_t length = m_pFile->GetLength();
    if (length <= m_nDataStart) return 0;
    return uint32_t(std::min<uint64_t>(m_nSize, length - m_nDataStart));
}

void CRiffFile::Chunk::Rewind() {
    if (!IsList()) throw Exception(Exception::kNotList, __LINE__);
    m_pFile->SetPosition(m_nDataStart);
}

bool CRiffFile::Chunk::NextSubChunk(Chunk& sub, CFileErrorLogBase* log) {
    if (!IsList()) throw Exception(Exception::kNotList, __LINE__);
    uint64_t position = m_pFile->GetPosition();
    uint64_t end = uint64_t(m_nDataStart) + m_nSize;
    if (position >= end) return false;
    if (m_pFile->ReadNextChunk(sub, log) != 0) return false;
    // The next header must lie beyond this one: a chunk that does not advance ends the walk.
    uint64_t headerStart = uint64_t(sub.m_nDataStart) - (sub.IsList() ? 12u : 8u);
    // Data starts are cut to 32 bits, so past 4 GiB the computed header start no longer matches
    // the position and the walk stops here.
    if (headerStart != position || sub.GetNextPosition() <= position) return false;
    return true;
}

// A list matches by its list type as well as by its id. On success the stream stands after the
// match, so call SeekData before reading it; on failure `sub` is unchanged.
bool CRiffFile::Chunk::FindSubChunk(Chunk& sub, uint32_t id, CFileErrorLogBase* log) {
    Rewind();
    Chunk candidate;
    while (NextSubChunk(candidate, log)) {
        if (candidate.m_nID == id || (candidate.IsList() && candidate.m_nListType == id)) {
            sub = candidate;
            return true;
        }
    }
    return false;
}

void CRiffFile::Chunk::SeekData() { m_pFile->SetPosition(m_nDataStart); }

void CRiffFile::Chunk::SeekHeader() { m_pFile->SetPosition(m_nDataStart - (IsList() ? 12u : 8u)); }

void CRiffFile::Chunk::WriteHeader() {
    m_pFile->WriteID(m_nID);
    // m_nSize leaves out the four bytes of the list type, which the stored size includes;
    // ReadNextChunk takes them off again.
    m_pFile->WriteUInt32(IsList() ? m_nSize + 4u : m_nSize);
    if (IsList()) m_pFile->WriteID(m_nListType);
}

// ---------------------------------------------------------------------------------------------
// CRiffFile

CRiffFile::~CRiffFile() {
    try {
        CRiffFile::Close();
    } catch (const CFileIOException&) {
        // A destructor cannot report; callers that care close explicitly first.
    }
}

int32_t CRiffFile::ReadNextChunk(Chunk& chunk, CFileErrorLogBase* log) {
    try {
        uint32_t id = ReadID();
        uint32_t size = ReadUInt32();
        uint32_t listType = 0;
        if (id == kLIST || id == kRIFF) {
            listType = ReadID();
            // A list too short to hold its own list type holds nothing.
            size = size >= 4 ? size - 4 : 0;
        }
        chunk.m_nID = id;
        chunk.m_nSize = size;
        chunk.m_nListType = listType;
        chunk.m_nDataStart = uint32_t(GetPosition());
        chunk.m_pFile = this;
        SetPosition((unsigned long)chunk.GetNextPosition());
        return 0;
    } catch (const CFileIOException& e) {
        if (log != nullptr) log->LogFileError(e);
        return e.GetStatus();
    }
}

void CRiffFile::StartChunk(const char* id) {
    if (m_openChunks.empty() || !m_openChunks.back().IsList()) throw Exception(Exception::kNoOpenList, __LINE__);
    uint32_t code = RiffIDFromText(id);
    // These ids need a list type after the size, which this 8-byte header has no room for.
    if (code == kRIFF || code == kLIST) throw Exception(Exception::kListViaStartChunk, __LINE__);
    Chunk chunk;
    chunk.m_nID = code;
    chunk.m_nSize = 0;
    chunk.m_nDataStart = uint32_t(GetPosition() + 8);
    chunk.m_pFile = this;
    m_openChunks.push_back(chunk);
    WriteID(code);
    WriteUInt32(0);
}

void CRiffFile::StartListChunk(const char* type) {
    if (!m_openChunks.empty() && !m_openChunks.back().IsList()) throw Exception(Exception::kParentNotList, __LINE__);
    Chunk chunk;
    chunk.m_nID = m_openChunks.empty() ? kRIFF : kLIST;
    chunk.m_nSize = 0;
    chunk.m_nListType = RiffIDFromText(type);
    chunk.m_nDataStart = uint32_t(GetPosition() + 12);
    chunk.m_pFile = this;
    m_openChunks.push_back(chunk);
    chunk.WriteHeader();
}

void CRiffFile::StopChunk() {
    if (m_openChunks.empty()) return;
    Chunk& chunk = m_openChunks.back();
    uint64_t end = GetPosition();
    if (end & 1u) {
        const unsigned char pad = 0;
        Write(1, &pad);
    }
    uint64_t header = uint64_t(chunk.m_nDataStart) - (chunk.IsList() ? 12u : 8u);
    chunk.SeekHeader();
    // Five data bytes in a chunk whose header is at 12 end at 25: 25 - 12 - 8 stores 5, and the
    // pad moves writing on to 26. The enclosing list ends at 26, so its size does count that pad.
    uint32_t stored = uint32_t(end - header - 8);  // counts a list's type and sub-chunks, not the pad
    chunk.m_nSize = chunk.IsList() ? stored - 4u : stored;
    chunk.WriteHeader();
    SetPosition((unsigned long)(end + (end & 1u)));
    m_openChunks.pop_back();
}

CRiffFile::Chunk CRiffFile::RootChunk(CFileErrorLogBase* log) {
    SetPosition(0);
    Chunk root;
    int32_t status = ReadNextChunk(root, log);
    // A failed read and a wrong id raise the same exception; only the log tells them apart.
    if (status != 0 || root.m_nID != kRIFF) throw Exception(Exception::kNotRiff, __LINE__);
    return root;
}

void CRiffFile::Close() {
    try {
        while (!m_openChunks.empty()) StopChunk();
    } catch (...) {
        // Emptying the stack keeps a later Close, such as the destructor's, from trying to finish
        // the same chunks on a closed file.
        m_openChunks.clear();
        CUniversalFile::Close();
        throw;
    }
    CUniversalFile::Close();
}
