// Every numbered failure of the system: its code here, its meaning in ErrorMeaning's switch
// (error_codes.cpp), and its text ("code 305") made from the number. The hundreds digit names
// the subsystem. Decisions that depend on a failure compare these codes, never texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlmrdl {

enum class ErrorCode : uint16_t {
  kNone = 0,  // a failure told by its text alone ("failed to create directory: ...")
  // Configuration
  kNoManifestUrl = 1,
  kNoDestination = 2,
  // Manifest
  kEmptyName = 101,
  kNameWithSlash = 102,
  kManifestNotObject = 103,
  kWrongFormatVersion = 104,
  kWrongArchive = 105,
  kWrongCompression = 106,
  kNoParts = 107,
  kTooManyParts = 108,
  kPartNotObject = 109,
  kBadDigestLength = 110,
  kPartIndexGap = 111,
  kManifestDigestMismatch = 112,
  kNotSignedByPublisher = 113,
  // LZMS block stream
  kNoDecompressor = 201,
  kShortStreamHeader = 202,
  kWrongStreamMagic = 203,
  kWrongStreamVersion = 204,
  kZeroLargestBlock = 205,
  kCutBlockHeader = 206,
  kBlockTooLarge = 207,
  kCutBlockData = 208,
  kBlockDecodeFailed = 209,
  kBlockSizeMismatch = 210,
  // HTTP
  kHttpSessionFailed = 301,
  kUrlNotSplit = 302,
  kUrlSchemeRefused = 303,
  kPlainHttpRefused = 304,
  kConnectFailed = 305,
  kRequestNotCreated = 306,
  kSendFailed = 307,
  kNoResponse = 308,
  kStatusUnreadable = 309,
  kStatusNotSuccess = 310,
  kBodyReadFailed = 311,
  kBodyTooLarge = 312,
  // JSON
  kJsonMemberMissing = 401,
  kJsonNotString = 402,
  kJsonNotNumber = 403,
  kJsonNotUnsigned = 404,
  kJsonNotArray = 405,
  kJsonMalformed = 406,
  // SHA-256
  kHashAfterDigest = 501,
  kHashUpdateFailed = 502,
  kDigestTwice = 503,
  kHashFinishFailed = 504,
  kHashProviderFailed = 505,
  kHashObjectFailed = 506,
  // Part stream
  kPartCutShort = 601,
  kPartLengthMismatch = 602,
  kPartDigestMismatch = 603,
  kArchiveDigestMismatch = 604,
  // Tar and files
  kEmptyDestination = 701,
  kCutTarHeader = 702,
  kEntryTypeRefused = 703,
  kCutEntryData = 704,
  kFileNotCreated = 705,
  kFileWriteFailed = 706,
  kEntryNameEmpty = 707,
  kEntryNameAbsolute = 708,
  kEntryNameColon = 709,
  kEntryNameBackslash = 710,
  kEntryNameDotDot = 711,
  kEntryNameNothingLeft = 712,
  kEntryOutsideDestination = 713,
  kEntryOwnName = 714,
  kDestinationInUse = 715,
  kDestinationNotWritable = 716,
  kFileTooLargeForDisk = 717,
};

// "code 305": the whole text of a failure with this code, without detail.
std::string CodeText(ErrorCode code);

// What failed, in a sentence; empty for a number that is no code.
std::string_view ErrorMeaning(ErrorCode code);

// "configuration", "manifest", "LZMS block stream", "HTTP", "JSON", "SHA-256", "part stream" or
// "tar and files"; empty for a number that is no code.
std::string_view ErrorSubsystem(ErrorCode code);

}  // namespace qlmrdl
