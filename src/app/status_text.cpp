#include "app/status_text.h"

#include "core/text.h"

namespace qlmrdl {

namespace {

// The window formats into 256 units; longer texts are cut there.
std::u16string Truncated(std::u16string text) {
  // One of the 256 units is left for the terminator, so a text of 300 units keeps its first 255.
  if (text.size() > 255)
    text.resize(255);
  return text;
}

}  // namespace

std::optional<std::u16string> PhaseText(JobPhase phase, uint64_t bytesDone, uint64_t bytesTotal) {
  switch (phase) {
    case JobPhase::Connecting:
      return u"Connecting to download server...";
    case JobPhase::Transferring:
      return Truncated(u"Downloading and extracting: " + FormatMegabytes(bytesDone) + u" MB/ " +
                       FormatMegabytes(bytesTotal) + u" MB");
    default:
      return std::nullopt;
  }
}

std::u16string OutcomeText(const JobStatus& status) {
  switch (status.result) {
    case JobResult::Succeeded:
      return u"Download and extraction completed.";
    case JobResult::Cancelled:
      return u"Cancelled.";
    case JobResult::DiskFull:
      if (status.requiredBytes != 0) {
        return Truncated(u"Not enough free disk space. Required: about " +
                         FormatMegabytes(status.requiredBytes) +
                         u" MB. Please free up some space and try again.");
      }
      return u"Not enough free disk space at the destination. Please free up some space and try "
             u"again.";
    default:
      // The one failure a player cannot fix by trying again: say what it means.
      if (status.errorCode == ErrorCode::kNotSignedByPublisher)
        return u"Error: code 113. The download is not signed by the publisher.";
      // Two a player fixes by choosing another folder: say so.
      if (status.errorCode == ErrorCode::kDestinationNotWritable) {
        return u"Error: " + Utf8ToWide(status.errorText) +
               u". The destination folder cannot be written. Please choose another folder.";
      }
      if (status.errorCode == ErrorCode::kFileTooLargeForDisk) {
        return u"Error: " + Utf8ToWide(status.errorText) +
               u". A file is too large for the destination drive (FAT32 holds at most 4 GB a "
               u"file). Please choose a folder on an NTFS or exFAT drive.";
      }
      return u"Error: " + Utf8ToWide(status.errorText);
  }
}

}  // namespace qlmrdl
