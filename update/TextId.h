// The ids of the launcher's texts. The update engine reports its statuses and
// errors by id; each front end turns an id into the current language's text
// (app/Texts.h holds the table).
#pragma once

#include <cstdint>

namespace zarn {

// Text ids, 0 to 24.
enum TextId : std::int32_t {
    kTextError = 0,  // status word of a fatal error
    kTextConnectionLost = 1,
    kTextConnecting = 2,
    kTextInternetError = 3,
    kTextNoConnection = 4,
    kTextConnected = 5,
    kTextUpdatingFileInfo = 6,
    // The four internal errors name where the server broke the conversation:
    kTextInternalError1 = 7,   // the file list: an unexpected message, a short or unsafe entry
    kTextInternalError2 = 8,   // the reply to a file request: not a file size, or an absurd size
    kTextInternalError3 = 9,   // the file's data: a message other than a whole chunk
    kTextInternalError4 = 10,  // the data arrived but is not bzip2, or unpacks to other contents than listed
    kTextUpdateFailed = 11,
    kTextUpdatingFile = 12,  // printf format: "%d/%u" = current file from 1 / file count
    kTextApplyChanges = 13,
    kTextCancel = 14,        // the Cancel button's caption
    kTextDirectXError = 15,  // 15 to 18 are in the table but nothing asks for them
    kTextDirectXMissing = 16,
    kTextUpdatingDirectX = 17,
    kTextDirectXUpdateError = 18,  // printf format: "%d"
    // Refusals of an update that is not exactly what the publisher signed.
    kTextNotSigned = 19,    // no manifest, or its signature is not the publisher's
    kTextUpdateOlder = 20,  // a lower release than one accepted before
    kTextUpdateExpired = 21,
    kTextUpdateMismatch = 22,  // the server's files are not the manifest's
    // A status: the launcher has no publisher's key and installs an HTTP release unchecked.
    kTextUnsignedRelease = 23,
    // The update does not fit on the install folder's volume: "%1" is what it
    // needs, "%2" what is free (UpdateSink::PostNotEnoughSpace carries both).
    kTextNotEnoughSpace = 24,
};
inline constexpr std::int32_t kTextCount = 25;

}  // namespace zarn
