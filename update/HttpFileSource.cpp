#include "update/HttpFileSource.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "net/Protocol.h"
#include "platform/Clock.h"
#include "platform/DebugOutput.h"
#include "update/UpdateRun.h"
#include "update/UpdateSink.h"

namespace zarn {
namespace {

// The file's chunks, as the payload checks them.
std::uint64_t StoredSize(const IndexedFile& file) {
    std::uint64_t stored = 0;
    for (const IndexedChunk& chunk : file.chunks) stored += chunk.stored;
    return stored;
}

// The index as the manifest the run plans and checks against.
Manifest PublishedFiles(const FetchedRelease& release) {
    Manifest published{.release = release.pointer.release, .expires = release.pointer.expires};
    published.files.reserve(release.index.files.size());
    for (const IndexedFile& file : release.index.files)
        published.files.push_back(
            {.path = file.path, .size = static_cast<std::uint32_t>(file.size), .sha256 = file.sha256});
    return published;
}

}  // namespace

HttpFileSource::HttpFileSource(UpdateRun& run, const http::HttpFetcherSettings& settings, std::stop_token stop,
                               std::function<void()> wakeWorker)
    : m_run(run),
      m_wakeWorker(std::move(wakeWorker)),
      m_fetcher(http::MakeHttpFetcher(settings)),
      m_installed(run.Setup().installFolder) {
    if (m_fetcher) {
        m_cancelOnStop.emplace(std::move(stop), std::function<void()>([fetcher = m_fetcher.get()] { fetcher->Cancel(); }));
    }
    m_run.SetKeptBytesFor([this](std::span<const FileRecord> planned) { return StoreBytesFor(planned); });
}

HttpFileSource::~HttpFileSource() {
    m_cancelOnStop.reset();
    // A file handed over early will get no more chunks.
    if (m_payload) m_payload->StopWaiting();
    if (m_stream) SayLocalChunks();
    m_run.SetKeptBytesFor({});
}

bool HttpFileSource::Step() {
    switch (m_run.State()) {
        case UpdateState::Connect: return StepConnect();
        case UpdateState::NextFile: return StepNextFile();
        case UpdateState::RetryPause: return StepRetryPause();
        default: return false;
    }
}

// --- The pointer and the index ------------------------------------------------------

bool HttpFileSource::StepConnect() {
    if (!m_fetcher) {
        m_run.PostError(kTextInternetError);
        return true;
    }
    if (!m_run.WasAccepted()) m_run.PostStatus(kTextConnecting);
    ReleaseListResult result = FetchReleaseList(*m_fetcher, m_run.Setup().publisherKeys, m_installed.Text());
    if (result.release) {
        m_run.MarkAccepted();
        m_run.PostStatus(kTextConnected);
        TakeRelease(std::move(*result.release));
        return true;
    }
    if (result.refusal) {
        m_run.PostError(*result.refusal);
    } else if (result.transfer == HttpOutcome::Cancelled) {
        m_run.EndStopped();
    } else if (m_run.WasAccepted()) {
        RetryOrFail(kTextConnectionLost);
    } else {
        // Nothing at this address to begin with: retrying cannot help.
        m_run.PostError(kTextNoConnection);
    }
    return true;
}

void HttpFileSource::TakeRelease(FetchedRelease release) {
    if (!release.signedByPublisher && !m_saidUnsigned) {
        m_saidUnsigned = true;
        m_run.PostStatus(kTextUnsignedRelease);
    }
    const Manifest published = PublishedFiles(release);
    m_index = std::move(release.index);
    m_local = std::make_unique<LocalChunks>(m_run.Setup().installFolder);
    m_localPlaced = false;
    m_releaseIndex = release.pointer.index;
    m_byPath.clear();
    m_run.BeginList();
    for (const IndexedFile& file : m_index.files) {
        m_byPath.emplace(PathView(file.path), &file);
        const FileRecord record{.path = file.path, .size = static_cast<std::uint32_t>(file.size), .byteSum = file.byteSum};
        if (!m_run.TakeListEntry(record)) return;
    }
    m_listTaken = true;
    m_run.FinishPublishedList(published, release.signedByPublisher);
}

// --- The files ----------------------------------------------------------------------

bool HttpFileSource::StepNextFile() {
    if (!m_storeOpened) {
        // Once the plan has found room for the update, not before. Without a
        // store the update still goes on; it only cannot be taken up again.
        m_storeOpened = true;
        PlaceInstalledChunks();
        m_store.Open(m_run.Setup().installFolder, m_releaseIndex);
        m_stream = std::make_unique<ChunkStream>(m_index, static_cast<ChunkSink&>(*this), m_local.get(), &m_store);
    }
    m_stream->Pump();
    if (m_run.State() == UpdateState::Stopped) return true;  // a hand-over ended the run
    if (m_stream->Empty() && !m_run.FileToFetch()) return FinishFiles();
    // Waiting for the install side (room for more files, or a large file's unpacking).
    if (!m_stream->HasRequests()) return false;
    FetchChunks();
    return true;
}

bool HttpFileSource::FinishFiles() {
    if (!m_saidApplying && m_run.InstallsBusy()) {
        m_saidApplying = true;
        m_run.PostStatus(kTextApplyChanges);
    }
    const bool ended = m_run.FinishFetching();
    if (m_run.Landed()) {
        // The chunks kept for taking the update up again have served; the
        // index now says where the installed files' chunks are.
        m_store.Close();
        ChunkStore::Remove(m_run.Setup().installFolder);
        m_installed.Keep(m_index, m_releaseIndex);
    }
    return ended;
}

void HttpFileSource::PlaceInstalledChunks() {
    if (m_localPlaced) return;
    m_localPlaced = true;
    // The release that landed last may be this one (files changed since): its index is parsed already.
    if (m_installed.Holds(m_releaseIndex)) {
        m_local->AddInstalled(m_index);
    } else if (const std::optional<ReleaseIndex> installed = m_installed.Load()) {
        m_local->AddInstalled(*installed);
    }
}

std::uint64_t HttpFileSource::StoreBytesFor(std::span<const FileRecord> planned) {
    // Every chunk fetched stays in the store until the update lands: all that
    // neither the store (an earlier run of this release) nor an installed
    // file (as the kept index places them, no file is cut for this) holds.
    PlaceInstalledChunks();
    const std::map<Sha256Digest, std::uint32_t> kept = ChunkStore::Kept(m_run.Setup().installFolder, m_releaseIndex);
    std::set<Sha256Digest> counted;
    std::uint64_t bytes = 0;
    for (const FileRecord& entry : planned) {
        const auto found = m_byPath.find(PathView(entry.path));
        if (found == m_byPath.end()) continue;
        for (const IndexedChunk& chunk : found->second->chunks) {
            if (m_local->Has(chunk) || !counted.insert(chunk.sha256).second) continue;
            const auto stored = kept.find(chunk.sha256);
            if (stored == kept.end() || stored->second != chunk.stored) bytes += chunk.stored;
        }
    }
    return bytes;
}

void HttpFileSource::SayLocalChunks() const {
    // Whether files as installed were cut again (they should not be): tests and benchmarks read this line.
    platform::DebugOutput("Local chunks = " + std::to_string(m_local->CutFiles()) + " files cut, " +
                          std::to_string(m_local->PlacedFiles()) + " placed by the installed index, " +
                          std::to_string(m_local->TakenBytes()) + " bytes taken\n");
}

void HttpFileSource::FetchChunks() {
    m_stream->BeginFetch();
    m_fetcher->Fetch(*m_stream);
    if (m_run.State() == UpdateState::Stopped || m_stream->Stopped()) return;  // a hand-over ended the run
    // A cancelled fetcher starts nothing more: the run is being stopped.
    if (m_run.Setup().stop.stop_requested()) {
        m_run.EndStopped();
        return;
    }
    if (m_stream->Outcome() != HttpOutcome::Ok) EndFailedFetch(m_stream->Outcome());
}

void HttpFileSource::EndFailedFetch(HttpOutcome failure) {
    switch (failure) {
        case HttpOutcome::Cancelled: m_run.EndStopped(); break;
        // The index names a pack or a range the server does not have, or one of another size.
        case HttpOutcome::Missing: m_run.PostError(kTextInternalError2); break;
        case HttpOutcome::Refused: m_run.PostError(kTextInternalError3); break;
        default: RetryOrFail(kTextConnectionLost); break;
    }
}

void HttpFileSource::RetryOrFail(TextId finalError) {
    const std::optional<std::uint32_t> pause = m_run.TakeRetryPause();
    if (!pause) {
        m_run.PostError(finalError);
        return;
    }
    m_retryAtMs = platform::TickCountMs() + *pause;
    m_run.SetState(UpdateState::RetryPause);
    m_run.PostStatus(kTextConnecting);
}

bool HttpFileSource::StepRetryPause() {
    if (platform::TickCountMs() < m_retryAtMs) return false;
    // The requests that failed are fetched again; what arrived stays.
    m_run.SetState(m_listTaken ? UpdateState::NextFile : UpdateState::Connect);
    return true;
}

// --- The chunks, in order -----------------------------------------------------------

const IndexedFile* HttpFileSource::NextFile() {
    const std::span<const FileRecord> left = m_run.FilesLeft();
    if (m_joined >= left.size() || m_run.State() == UpdateState::Stopped) return nullptr;
    // Data waiting for install is bounded: the next files wait for room.
    if (!m_run.HasRoom()) return nullptr;
    const auto found = m_byPath.find(PathView(left[m_joined].path));
    if (found == m_byPath.end()) {
        m_run.PostError(kTextUpdateMismatch);  // planned, yet not in the index: cannot be
        return nullptr;
    }
    // The copy the update replaces may hold most of its chunks already.
    m_local->AddFile(found->second->path);
    ++m_joined;
    return found->second;
}

bool HttpFileSource::MayGoOn() {
    // A file handed over early goes on once its unpacking has caught up.
    return !(m_payload && m_payloadEarly && m_payload->PendingBytes() >= kMaxAheadBytes);
}

bool HttpFileSource::Ended() { return m_run.State() == UpdateState::Stopped; }

bool HttpFileSource::FileStarts(const IndexedFile& file) {
    m_run.PostUpdatingFile();
    m_payload = std::make_shared<ZstdChunkPayload>(file.chunks, m_wakeWorker);
    m_payloadFile = &file;
    m_payloadChunks = 0;
    m_payloadArrived = 0;
    const std::uint64_t stored = StoredSize(file);
    m_payloadEarly = stored > ChunkStream::kWindowBytes || (m_run.SharesDecoding() && stored > kEarlyFileBytes);
    if (m_payloadEarly && !m_run.HandOverEarly(m_payload)) {
        m_payload.reset();
        return false;
    }
    return true;
}

bool HttpFileSource::ChunkArrived(std::vector<std::uint8_t> bytes, bool plain) {
    m_payloadArrived += m_payloadFile->chunks[m_payloadChunks++].stored;
    m_payload->Add(std::move(bytes), plain);
    const std::uint64_t total = m_payload->HeldBytes();
    const auto packed = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0x7fffffff));
    const auto chunks = static_cast<std::int32_t>(std::min<std::uint64_t>(m_payloadArrived / kChunkSize, 0x7fffffff));
    m_run.Sink().PostProgress(packed, chunks);
    m_run.FileProgress(m_payloadArrived, total);
    return true;
}

bool HttpFileSource::FileEnds() {
    --m_joined;
    std::shared_ptr<ZstdChunkPayload> payload = std::move(m_payload);
    if (m_payloadEarly) {
        m_run.EarlyFileArrived();
        return true;
    }
    return m_run.HandOver(std::move(payload));
}

}  // namespace zarn
