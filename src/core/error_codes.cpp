#include "core/error_codes.h"

namespace qlmrdl {

std::string CodeText(ErrorCode code) {
  return "code " + std::to_string(static_cast<unsigned>(code));
}

// No default: the compiler names a code without a meaning (-Wswitch).
std::string_view ErrorMeaning(ErrorCode code) {
  using enum ErrorCode;
  switch (code) {
    case kNone:
      return {};
    case kNoManifestUrl:
      return "the configured manifest URL is empty";
    case kNoDestination:
      return "the configured destination directory is empty";
    case kEmptyName:
      return "a name in the manifest (\"payloadName\" or a part's \"name\") is empty";
    case kNameWithSlash:
      return "a name in the manifest contains a slash or a backslash";
    case kManifestNotObject:
      return "the manifest document is not a JSON object";
    case kWrongFormatVersion:
      return "\"formatVersion\" is not 1";
    case kWrongArchive:
      return "\"archive\" is not \"tar\"";
    case kWrongCompression:
      return "\"compression\" is not \"lzms-block\"";
    case kNoParts:
      return "\"parts\" is an empty array";
    case kTooManyParts:
      return "\"parts\" has more than 99 entries";
    case kPartNotObject:
      return "an entry of \"parts\" is not an object";
    case kBadDigestLength:
      return "a part's \"sha256\" is not exactly 64 bytes long";
    case kPartIndexGap:
      return "the part indexes, sorted, are not 1, 2, 3 and so on without gap";
    case kManifestDigestMismatch:
      return "the manifest text does not have the SHA-256 digest the build expects";
    case kNotSignedByPublisher:
      return "the manifest's signature is missing, malformed or not by a trusted key, or a "
             "built-in key is not one";
    case kNoDecompressor:
      return "the LZMS decompressor cannot be made";
    case kShortStreamHeader:
      return "the 16-byte stream header is incomplete";
    case kWrongStreamMagic:
      return "the stream header's magic is wrong";
    case kWrongStreamVersion:
      return "the stream header's version is not 1";
    case kZeroLargestBlock:
      return "the stream header's largest block size is 0";
    case kCutBlockHeader:
      return "the stream ends inside a block header";
    case kBlockTooLarge:
      return "a block's uncompressed size exceeds the largest block size";
    case kCutBlockData:
      return "the stream ends inside a block's compressed data";
    case kBlockDecodeFailed:
      return "the decompressor failed on a block";
    case kBlockSizeMismatch:
      return "a block decompressed to another size than announced";
    case kHttpSessionFailed:
      return "the HTTP service cannot be set up";
    case kUrlNotSplit:
      return "the URL cannot be split into its parts";
    case kUrlSchemeRefused:
      return "the URL's scheme is neither http nor https";
    case kPlainHttpRefused:
      return "the URL is plain http and plain HTTP is not allowed";
    case kConnectFailed:
      return "connecting to the server failed (name, connection or TLS)";
    case kRequestNotCreated:
      return "the request cannot be made";
    case kSendFailed:
      return "sending the request failed";
    case kNoResponse:
      return "no response was received";
    case kStatusUnreadable:
      return "the response's status cannot be read";
    case kStatusNotSuccess:
      return "the final status is outside 200 to 299";
    case kBodyReadFailed:
      return "reading the response body failed";
    case kBodyTooLarge:
      return "a body read into memory exceeds its limit (16 MiB for the manifest)";
    case kJsonMemberMissing:
      return "a required JSON member is missing, or the value is not an object";
    case kJsonNotString:
      return "a JSON member that must be a string is not";
    case kJsonNotNumber:
      return "a JSON member that must be a number is not";
    case kJsonNotUnsigned:
      return "a JSON number that must be an unsigned integer is not";
    case kJsonNotArray:
      return "a JSON member that must be an array is not";
    case kJsonMalformed:
      return "the text is not well-formed JSON";
    case kHashAfterDigest:
      return "data was added after the digest was taken";
    case kHashUpdateFailed:
      return "the platform failed to hash a piece of data";
    case kDigestTwice:
      return "the digest was asked for a second time";
    case kHashFinishFailed:
      return "the platform failed to finish the digest";
    case kHashProviderFailed:
      return "the platform's SHA-256 provider cannot be opened";
    case kHashObjectFailed:
      return "the platform's hash object cannot be made";
    case kPartCutShort:
      return "a part's body ended before the part's size in the manifest";
    case kPartLengthMismatch:
      return "the server announced another length than the part's size in the manifest";
    case kPartDigestMismatch:
      return "a part's SHA-256 does not match the manifest";
    case kArchiveDigestMismatch:
      return "the whole payload's SHA-256 does not match \"archiveSha256\"";
    case kEmptyDestination:
      return "the destination directory is empty once trailing separators are removed";
    case kCutTarHeader:
      return "the tar stream ends inside a 512-byte header block";
    case kEntryTypeRefused:
      return "an entry is none of regular file, directory and extended header";
    case kCutEntryData:
      return "the tar stream ends inside an entry's data or its padding";
    case kFileNotCreated:
      return "a file or folder cannot be made, for a reason other than a full disk";
    case kFileWriteFailed:
      return "writing a file failed, for a reason other than a full disk";
    case kEntryNameEmpty:
      return "an entry name is empty";
    case kEntryNameAbsolute:
      return "an entry name begins with a slash or a backslash";
    case kEntryNameColon:
      return "an entry name contains a colon";
    case kEntryNameBackslash:
      return "an entry name contains a backslash";
    case kEntryNameDotDot:
      return "an entry name has a \"..\" component";
    case kEntryNameNothingLeft:
      return "nothing is left of an entry name once its trailing separators are removed";
    case kEntryOutsideDestination:
      return "an entry's full path does not lie inside the destination";
    case kEntryOwnName:
      return "an entry takes one of the downloader's own names (\".qlmrdl-\" at the top)";
    case kDestinationInUse:
      return "another job is working in the same destination";
    case kDestinationNotWritable:
      return "no file can be made where the destination is, before anything is downloaded";
    case kFileTooLargeForDisk:
      return "a file is larger than the destination's file system can hold (FAT32: 4 GiB - 1)";
  }
  return {};
}

std::string_view ErrorSubsystem(ErrorCode code) {
  if (ErrorMeaning(code).empty())
    return {};
  switch (static_cast<unsigned>(code) / 100) {
    case 0:
      return "configuration";
    case 1:
      return "manifest";
    case 2:
      return "LZMS block stream";
    case 3:
      return "HTTP";
    case 4:
      return "JSON";
    case 5:
      return "SHA-256";
    case 6:
      return "part stream";
    default:
      return "tar and files";
  }
}

}  // namespace qlmrdl
