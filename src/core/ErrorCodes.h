// Every status code of the system, named once, with its message beside it.
//
// 0 is success; every other value names a failure.  Codes travel upward unchanged as int32_t;
// only the process controller, the editor and the command-line host show them.
//
// Each row is X(name, number, kind, message, caption):
//   kind  kAlertListed   the alert table: ReportStatusError shows `message`, searched in row order
//         kAlertUnlisted the alert table has no entry: an alert says "Unknown Error: N"; `message`
//                        is the plain description the command line and logs use
//         kAlertSilent   never shown (cancellation)
//         kAlertAdded    a code this system added; shown like a listed one
//   caption  a header format with one %s for the product name, or nullptr for the default.
// The listed rows come first, in the alert table's own lookup order; the added rows come last.
#pragma once
#include <cstdint>

// The list produces nothing by itself. A user passes in a macro with five parameters, and the
// preprocessor applies it to every row, so a code added here reaches the enum and the ds names
// below without further edits. The whole list is one logical line: each line but the last must end
// in a backslash, and notes between rows must be block comments, because a line comment would
// swallow all the rows after it. The numbers are all different and none is 0; keep it so, since a
// number is all that a caller passes on.
#define DS_STATUS_TABLE(X)                                                                                         \
    /* The alert table. */                                                                                          \
    X(kStatusNoMemory, 2031, kAlertListed, "There is insufficient memory available.", nullptr)                      \
    X(kStatusNoMemoryLow, 2, kAlertListed, "There is insufficient memory available.", nullptr)                      \
    X(kStatusNoVolume, 4000, kAlertListed, "The specified volume does not exist.", nullptr)                         \
    X(kStatusTransferError, 4001, kAlertListed, "A transfer error occured while accessing a file.", nullptr)        \
    X(kStatusBadFileName, 4002, kAlertListed, "A file had a bad name.", nullptr)                                    \
    X(kStatusFileNotFound, 4003, kAlertListed, "A file did not exist.", nullptr)                                    \
    X(kStatusWriteProtected, 4004, kAlertListed, "It needs to write to a file which is write protected.", nullptr)  \
    X(kStatusFileLocked, 4005, kAlertListed, "It needs to write to a file which is locked.", nullptr)               \
    X(kStatusVolumeLocked, 4006, kAlertListed, "It needs to write to a file on a locked volume.", nullptr)          \
    X(kStatusFileBusy, 4007, kAlertListed, "It needs to write to a file which is being used by another program.",   \
      nullptr)                                                                                                      \
    X(kStatusNoDirectory, 4008, kAlertListed, "It could locate a directory.", nullptr)                              \
    X(kStatusAccessRights, 4009, kAlertListed, "It did not has access rights to a file.", nullptr)                  \
    X(kStatusFileNotOpen, 4010, kAlertListed, "It attempted to access a file which was not open.", nullptr)         \
    X(kStatusBadReference, 4011, kAlertListed, "it had a bad file reference number.", nullptr)                      \
    X(kStatusTooManyFiles, 4012, kAlertListed, "Too many files are open.", nullptr)                                 \
    X(kStatusFileInUse, 4013, kAlertListed, "It attempted to access a file which is used by another application.",  \
      nullptr)                                                                                                      \
    X(kStatusFolderFull, 4014, kAlertListed, "The folder is full.", nullptr)                                        \
    X(kStatusDiskFull, 4015, kAlertListed, "The disk is full.", nullptr)                                            \
    X(kStatusNameIsFolder, 4016, kAlertListed,                                                                      \
      "It attempted to create a file which has the same name as a folder.", nullptr)                                \
    X(kStatusNoGuideSignal, 2806, kAlertListed, "No signal was detected in the guide audio.", nullptr)              \
    X(kStatusNoDubSignal, 2807, kAlertListed, "No signal was detected in the dub audio.", nullptr)                  \
    X(kStatusNoGuideSignal2, 2808, kAlertListed, "No signal was detected in the guide audio.", nullptr)             \
    X(kStatusNoDubSignal2, 2809, kAlertListed, "No signal was detected in the dub audio.", nullptr)                 \
    X(kStatusUnsupportedSampleLength, 4102, kAlertListed, "The files have an unsupported sample length.", nullptr)  \
    X(kStatusNoPath, 2815, kAlertListed, "No path found through synch points.", nullptr)                            \
    X(kStatusNoDubStart, 2804, kAlertListed, "Cannot find start of dub signal.", nullptr)                           \
    X(kStatusNoAudioSelected, 2716, kAlertListed, "No audio is selected.", nullptr)                                 \
    X(kStatusNoLines, 7501, kAlertListed, "No lines defined.", nullptr)                                             \
    X(kStatusNoScenes, 7500, kAlertListed, "No scenes defined.", nullptr)                                           \
    X(kStatusSongCodeRange, 7502, kAlertListed, "Song Code must be between 100000 and 200000.", nullptr)            \
    X(kStatusOutputPathNotSet, 7503, kAlertListed, "Output path not set.", nullptr)                                 \
    X(kStatusOutputPathMissing, 7504, kAlertListed, "Output path does not exists.", nullptr)                        \
    X(kStatusLeftBackingEmpty, 7505, kAlertListed, "Left backing track is empty.", nullptr)                         \
    X(kStatusRightBackingEmpty, 7506, kAlertListed, "Right backing track is empty.", nullptr)                       \
    X(kStatusGuideTrackEmpty, 7507, kAlertListed, "Guide track is empty.", nullptr)                                 \
    X(kStatusLeadTrackEmpty, 7508, kAlertListed, "Lead track is empty.", nullptr)                                   \
    X(kStatusRateMustBe44k, 7509, kAlertListed, "Audio sample rate must be 44.1K.", nullptr)                        \
    X(kStatusNoSpaceToSplit, 7510, kAlertListed,                                                                    \
      "Not enough space to split the text. Each word requires at least 0.05 seconds.", nullptr)                     \
    X(kStatusNoTextToSplit, 7511, kAlertListed, "No text to split.", nullptr)                                       \
    X(kStatusObsoleteStructure, 7515, kAlertListed, "Obsolete file structure.", nullptr)                            \
    X(kStatusUnsupportedStructure, 7516, kAlertListed, "Unsupported file structure.", nullptr)                      \
    X(kStatusGuideNotLoaded, 2614, kAlertListed, "The Guide audio file has not been loaded", nullptr)               \
    X(kStatusDubNotLoaded, 2613, kAlertListed, "The Dub audio file has not been loaded", nullptr)                   \
    X(kStatusGuideTooLong, 2914, kAlertListed,                                                                      \
      "The selected Guide audio is too long. It must be shorter than 300 seconds (30000 frames).", nullptr)         \
    X(kStatusDubTooLong, 2915, kAlertListed,                                                                        \
      "The selected Dub audio is too long. It must be shorter than 300 seconds (30000 frames).", nullptr)           \
    X(kStatusGuideTooShort, 2917, kAlertListed, "The selected Guide signal must be longer than 0.25 seconds.",      \
      nullptr)                                                                                                      \
    X(kStatusDubTooShort, 2918, kAlertListed, "The selected Dub signal must be longer than 0.25 seconds.", nullptr) \
    X(kStatusNoEditOption, 2616, kAlertListed,                                                                      \
      "You have not selected an editing option. Choose at lease one of Time, Pitch or Level.", nullptr)             \
    X(kStatusAlignWarning, 2916, kAlertListed,                                                                      \
      "The length of the background audio before the Guide is longer than the length of the background "           \
      "audio before the Dub. This may result in the Aligned Dub starting too early.\n"                              \
      "\n"                                                                                                          \
      "For both the Guide and the Dub, move the start of each Process Control Block to about 0.25 seconds "         \
      "before the start of the audio that you are aligning.\n"                                                      \
      "It is usually better to have slightly more background audio at the start of Dub than at the start of Guide.", \
      "Warning: %s may have had a problem.")                                                                        \
    X(kStatusZeroPlayback, 7525, kAlertListed, "Playback region is zero length - cannot play.", nullptr)            \
    X(kStatusDeleteProcessOutput, 7526, kAlertListed,                                                               \
      "You cannot delete a region which is the output from a process. You must delete the process instead.",        \
      nullptr)                                                                                                      \
    X(kStatusEmptySessionProcess, 7527, kAlertListed, "You cannot add a process because the session is empty.",     \
      nullptr)                                                                                                      \
    X(kStatusExportNoTracks, 7529, kAlertListed, "You cannot export because there are not tracks.", nullptr)        \
    X(kStatusExportEmptySession, 7530, kAlertListed, "You cannot export because the session is empty.", nullptr)    \
    X(kStatusExportNoAudio, 7531, kAlertListed, "You cannot export because there is no audio.", nullptr)            \
    X(kStatusFormatNotRecognised, 7532, kAlertListed, "Audio file format is not recognised.", nullptr)              \
    /* Shown with a header of its own (see FormatStatusError). */                                                   \
    X(kStatusSpotAudio, 7520, kAlertListed, "Failed to spot audio file into Pro Tools", "Spot Audio")               \
    /* Never shown. */                                                                                              \
    X(kStatusCancelled, 2033, kAlertSilent, "The operation was cancelled.", nullptr)                                \
    X(kStatusSilentCancel1, 2036, kAlertSilent, "The operation was cancelled.", nullptr)                            \
    X(kStatusSilentCancel2, 2042, kAlertSilent, "The operation was cancelled.", nullptr)                            \
    /* Codes the alert table leaves without an entry: alerts say "Unknown Error: N". */                             \
    X(kStatusUnsupportedOperation, 2032, kAlertUnlisted, "The file type does not support this operation.", nullptr) \
    X(kStatusSelectionRejected, 2034, kAlertUnlisted, "A selection is not analysed or has an unusable length.",     \
      nullptr)                                                                                                      \
    X(kStatusAudioFileUnavailable, 2040, kAlertUnlisted, "An audio file could not be opened for processing.",       \
      nullptr)                                                                                                      \
    X(kStatusBadAlignArguments, 2611, kAlertUnlisted, "The alignment was called with unusable arguments.", nullptr) \
    X(kStatusWorkFileOpen, 2710, kAlertUnlisted, "A working file (features or warp path) cannot be opened.",        \
      nullptr)                                                                                                      \
    X(kStatusWorkFileRead, 2712, kAlertUnlisted, "A working file (features or warp path) cannot be read.", nullptr) \
    X(kStatusWorkFileWrite, 2713, kAlertUnlisted, "A working file (features or warp path) cannot be written.",      \
      nullptr)                                                                                                      \
    X(kStatusFilterOrder, 2730, kAlertUnlisted, "The filter bank's order is out of range.", nullptr)                \
    X(kStatusFilterBands, 2731, kAlertUnlisted, "The filter bank's band count is out of range.", nullptr)           \
    X(kStatusFilterLowEdge, 2732, kAlertUnlisted, "The filter bank's lower edge is out of range.", nullptr)         \
    X(kStatusFilterHighEdge, 2733, kAlertUnlisted, "The filter bank's upper edge is out of range.", nullptr)        \
    X(kStatusFeaturesUnusable, 2801, kAlertUnlisted,                                                                \
      "The feature stores are empty or have different band counts.", nullptr)                                       \
    X(kStatusDubTooShortToSearch, 2803, kAlertUnlisted, "The Dub is too short to search for its start.", nullptr)  \
    X(kStatusNegativeBandValue, 2810, kAlertUnlisted, "A band value of the features is negative.", nullptr)        \
    X(kStatusPathPastDub, 2813, kAlertUnlisted, "The warp path ran past the Dub's last frame.", nullptr)            \
    X(kStatusPoolExhausted, 2816, kAlertUnlisted, "The alignment search ran out of hypotheses.", nullptr)           \
    X(kStatusRodaRefCount, 2905, kAlertUnlisted, "Alignment search: node reference counts are inconsistent.",       \
      nullptr)                                                                                                      \
    X(kStatusRodaBadArgument, 2906, kAlertUnlisted, "Alignment search: bad argument.", nullptr)                     \
    X(kStatusRodaWrongState, 2907, kAlertUnlisted, "Alignment search: call not allowed in this state.", nullptr)    \
    X(kStatusRodaUnreachable, 2908, kAlertUnlisted, "Alignment search: no reachable position in a frame.", nullptr) \
    X(kStatusRodaChainParent, 2909, kAlertUnlisted, "Alignment search: a back-pointer has no parent.", nullptr)     \
    X(kStatusRodaChainStep, 2910, kAlertUnlisted, "Alignment search: a back-pointer step is inconsistent.",         \
      nullptr)                                                                                                      \
    X(kStatusRodaChainBroken, 2911, kAlertUnlisted, "Alignment search: the back-pointers do not reach the root.",   \
      nullptr)                                                                                                      \
    X(kStatusRodaNoPredecessor, 2912, kAlertUnlisted, "Alignment search: no live predecessor for a frame.",         \
      nullptr)                                                                                                      \
    X(kStatusFileUnknown, 3002, kAlertUnlisted, "An unknown file error occurred.", nullptr)                         \
    X(kStatusNotWave, 3004, kAlertUnlisted, "The file is not a WAVE file (no 'fmt ' chunk).", nullptr)              \
    X(kStatusFileRead, 3005, kAlertUnlisted, "A file could not be read.", nullptr)                                  \
    X(kStatusFileWrite, 3006, kAlertUnlisted, "A file could not be written.", nullptr)                              \
    X(kStatusFileOpen, 3008, kAlertUnlisted, "A file could not be opened.", nullptr)                                \
    X(kStatusFileClose, 3009, kAlertUnlisted, "A file could not be closed or deleted.", nullptr)                    \
    X(kStatusFilePosition, 3010, kAlertUnlisted, "A file position or length could not be set or read.", nullptr)    \
    X(kStatusBadFormat, 3012, kAlertUnlisted, "The WAVE file has an unsupported format or no 'data' chunk.",        \
      nullptr)                                                                                                      \
    X(kStatusFileClosed, 3015, kAlertUnlisted, "A file was used after it was closed.", nullptr)                     \
    X(kStatusAudioNotLoaded, 5200, kAlertUnlisted,                                                                  \
      "The Guide and the Dub must both be captured (the Guide first) before aligning.", nullptr)                    \
    X(kStatusRatioTooLarge, 114, kAlertUnlisted, "The time ratio is too large.", nullptr)                           \
    X(kStatusRatioTooSmall, 115, kAlertUnlisted, "The time ratio is too small.", nullptr)                           \
    X(kStatusNoPathData, 120, kAlertUnlisted, "The warp path is empty or cannot be read.", nullptr)                 \
    X(kStatusNoPathGiven, 121, kAlertUnlisted, "No warp path was given to the editor.", nullptr)                    \
    X(kStatusHarmonicNoInput, 1, kAlertUnlisted,                                                                    \
      "The harmonic editing method could not read the Dub or the first entry of the warp path.", nullptr)          \
    /* Codes this system added. */                                                                                  \
    X(kStatusUnsupportedRate, 117, kAlertAdded,                                                                     \
      "The sample rate of the Dub is not supported by the time-domain editing method. It works at 22050, 24000, "   \
      "32000, 44000, 44100, 48000, 88200, 96000, 176400 and 192000 Hz.",                                            \
      nullptr)                                                                                                      \
    X(kStatusSearchFailed, 2920, kAlertAdded, "The alignment stopped without reaching the end of the signals.",     \
      nullptr)                                                                                                      \
    X(kStatusRefineFailed, 2940, kAlertAdded,                                                                       \
      "The refinement pass could not align the Guide and the Dub (an audio copy could not be read, or no path "     \
      "meets the waypoints and protected blocks).",                                                                 \
      nullptr)                                                                                                      \
    X(kStatusTracePathFull, 2932, kAlertAdded, "The warp path of the basic presets is longer than its buffer.",    \
      nullptr)                                                                                                      \
    X(kStatusRegionOutsideCapture, 2035, kAlertAdded,                                                               \
      "The host's region of the captured selection does not fit the capture (a position or length that is not "    \
      "a finite sample count, or a start past its end).",                                                            \
      nullptr)

// The names, at global scope as well as in ds:: (the engine's C-style code uses them bare).
enum StatusCode : int32_t {
    // Success is written by hand because the table holds failures only, so anything generated from
    // the rows has no entry for 0. The enum is unscoped with a fixed int32_t base: a name converts
    // to int32_t without a cast, which is how CFileIOException::GetStatus can return these names
    // directly, while turning an int32_t back into a StatusCode needs a cast. Being unscoped at
    // global level also means that no other global declaration may reuse one of these names for
    // another enumerator or variable.
    kStatusOK = 0,
// Keeps the first two arguments of a row and drops the rest, so the row X(kStatusNoMemory, 2031,
// ...) becomes "kStatusNoMemory = 2031,". The dropped arguments never reach the compiler, which is
// why the rows can mention kAlertListed and its siblings here although those are declared further
// down, inside ds. The comma belongs to the macro because the rows have no separator of their own;
// the one left after the last row is allowed in an enum.
#define DS_STATUS_ENUM(name, number, kind, message, caption) name = number,
    // Every row states its number, so moving a row changes the search order of the alert table but
    // never the value of a code. Inserting one does not shift its neighbours either, as it would
    // in an enum that counts by itself. The helper macro is undefined right after this expansion,
    // which keeps its name from leaking into the files that include this header.
    DS_STATUS_TABLE(DS_STATUS_ENUM)
#undef DS_STATUS_ENUM
};

namespace ds {
using ::StatusCode;
// Bringing the type StatusCode into ds does not bring its enumerators along, because those of an
// unscoped enum are separate names of the global scope. Each one therefore needs a
// using-declaration of its own, for example "using ::kStatusNoMemory;". This makes
// ds::kStatusNoMemory and ::kStatusNoMemory the same entity, not two equal constants, so code that
// sees both scopes through a using-directive finds no ambiguity.
#define DS_STATUS_USING(name, number, kind, message, caption) using ::name;
// No semicolon follows, since the helper macro puts one after each row. Generating the
// declarations from the table keeps the two scopes in step: a row added above is visible in ds at
// once, and a removed one cannot leave a dangling name behind. Success is not a row, so kStatusOK
// has to be brought in separately after this.
DS_STATUS_TABLE(DS_STATUS_USING)
#undef DS_STATUS_USING
using ::kStatusOK;

// The table is a macro, so the kinds written in its rows are looked up where the macro is
// expanded, not where it is defined. An expansion that uses the third argument must therefore come
// after this enum and be inside ds, or otherwise have these names in sight. The kind cannot be
// worked out from a code's number: 2918 is listed, 2920 is added and 2905 is unlisted, and 2033 is
// silent between the unlisted 2032 and 2034. It has to be read from the row.
enum StatusAlertKind { kAlertListed, kAlertUnlisted, kAlertSilent, kAlertAdded };

// One table row as data. The members follow the order of the row's arguments except for the first
// two, which are swapped: the row gives the name and then the number, the struct takes the code
// and then the name. An initialiser for the first row thus reads {2031, "kStatusNoMemory",
// kAlertListed, ...}. The struct is a plain aggregate filled by position, so reordering or
// inserting members means changing the initialisers too. It frees none of its pointers; the texts
// must outlive the entry, as string literals do.
struct StatusEntry {
    // Held as a plain int32_t, the type in which codes travel, so a lookup can compare it with a
    // received value without a cast, even when that value matches no enumerator. The code is the
    // key of the row: the numbers in the table differ from each other, so at most one real row can
    // match.
    int32_t code;
    // Doubles as the end marker, so a walk over the table tests this member: start at
    // GetStatusTable() and step on while name is not null. The other members cannot take that
    // role. A null caption is normal in real rows, and stopping there would end the walk at the
    // very first one. Test the name before using the row, because the end row stands for no
    // status.
    const char* name;
    // Says whether the message may appear in an alert, so check it before showing the text. For
    // 3005, which is unlisted, an alert reads "Unknown Error: 3005", while the command line can
    // print "A file could not be read." For 2033, which is silent, there is no alert, though the
    // row still has a message for other uses. Listed and added codes both show their message.
    StatusAlertKind kind;
    // Finished text without placeholders, unlike the caption, so it needs no formatting step. Real
    // rows all have one, whatever their kind. It can hold line breaks: the text of 2916 has an
    // empty line between its paragraphs, so a display must cope with several lines. Texts are not
    // unique, as 2031 and 2 share one and so do 2806 and 2808; identify a status by its code, not
    // by comparing messages.
    const char* message;
    // Null in all rows but two, so test it before formatting. The caption of 2916 takes the
    // product name: with the name "Demo" it becomes "Warning: Demo may have had a problem." The
    // caption of 7520 is "Spot Audio" and contains no %s, so it comes out the same whatever name
    // is passed. Since the text is used as a format, a literal percent sign in a new caption has
    // to be doubled.
    const char* caption;
};

// Every row of the table, in order, ending with a row whose name is null.
const StatusEntry* GetStatusTable();

// The row of a code, or null for a code the system does not define.
const StatusEntry* FindStatus(int32_t code);

}  // namespace ds
