#include "update/ParallelBzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "files/ByteSum.h"
#include "update/ArrivingData.h"
#include "update/Bzip2BlockScanner.h"

namespace zarn {
namespace {

constexpr std::uint64_t kHeaderBits = 32;  // "BZh" and the block size digit
constexpr unsigned kMagicBits = 48;
// Below this much packed data a stream holds one block (a block of text packs
// to 150-250 kB): nothing to share. From two blocks on the pool pays: in the
// update benchmark's folder, where a quarter of the data is in files of
// 256 KiB to 4 MiB, 256 KiB here took the whole update from 0.84 to 0.73 of
// one core's unpack time, against 512 KiB.
constexpr std::size_t kParallelMinPacked = 256 * 1024;
// Output a pool thread keeps for one block before it only checks the block and
// leaves the unpacking to the caller's thread (runs of one byte can make a
// block of 900 kB unpack to 45 MB).
constexpr std::size_t kMaxHeldOutput = 4 * 1024 * 1024;
// How much more data the scanner waits for while a file still arrives: blocks
// are 100-900 kB packed, so waking at every chunk of 12 kB would mostly find
// nothing new, and costs the decoders a switch each time.
constexpr std::size_t kScanStep = 128 * 1024;
// Candidates joined to one block before the data is taken as broken.
constexpr int kMaxJoins = 256;

// The most bits a block coded with block size digit `level` can take: at most
// one symbol per byte of the block and its end, each at the longest code length
// a decoder accepts (20 bits), plus the largest selector list (up to 32767 in
// unary, as libbz2 reads it) and six code tables; rounded up generously.
std::uint64_t MaxBlockBits(int level) { return std::uint64_t(level) * 100000 * 20 + 600000; }

// Appends bits, most significant first.
class BitWriter {
public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void Put(std::uint64_t value, unsigned count) {  // count <= 56
        m_acc = (m_acc << count) | (value & ((std::uint64_t{1} << count) - 1));
        m_bits += count;
        while (m_bits >= 8) {
            m_bits -= 8;
            m_out.push_back(static_cast<std::uint8_t>(m_acc >> m_bits));
        }
    }
    void Flush() {
        if (m_bits > 0) Put(0, 8 - m_bits);
    }

private:
    std::vector<std::uint8_t>& m_out;
    std::uint64_t m_acc = 0;
    unsigned m_bits = 0;
};

enum class SegmentResult { Ok, Bad, TooLong, Refused };

// Decodes the bits [start, end) of `packed` as one block: wrapped into a stream
// of its own (header, the block, the end magic and, as the stream's CRC, the
// block's own CRC, which is what a one-block stream carries). Pieces go to
// `piece`; more than `budget` bytes in all is TooLong.
SegmentResult DecodeSegment(std::span<const std::uint8_t> packed, std::uint64_t start, std::uint64_t end,
                            std::uint64_t budget, const UnpackOutput& piece) {
    const int level = packed[3] - '0';
    if (end <= start || end - start > MaxBlockBits(level)) return SegmentResult::Bad;
    std::vector<std::uint8_t> stream(packed.begin(), packed.begin() + 4);
    stream.reserve(4 + (end - start) / 8 + 16);
    BitWriter writer(stream);
    for (std::uint64_t bit = start; bit < end; bit += 56) {
        const unsigned count = static_cast<unsigned>(std::min<std::uint64_t>(56, end - bit));
        writer.Put(ReadBits(packed, bit, count), count);
    }
    writer.Put(kBzip2EndMagic, kMagicBits);
    writer.Put(ReadBits(packed, start + kMagicBits, 32), 32);
    writer.Flush();

    bz_stream bz{};
    if (BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) return SegmentResult::Bad;
    bz.next_in = reinterpret_cast<char*>(stream.data());
    bz.avail_in = static_cast<unsigned>(stream.size());
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kUnpackBlockSize);
    std::uint64_t total = 0;
    SegmentResult result = SegmentResult::Bad;
    for (;;) {
        bz.next_out = reinterpret_cast<char*>(buffer.get());
        bz.avail_out = static_cast<unsigned>(kUnpackBlockSize);
        const unsigned inBefore = bz.avail_in;
        const int status = BZ2_bzDecompress(&bz);
        const std::size_t produced = kUnpackBlockSize - bz.avail_out;
        if (status != BZ_OK && status != BZ_STREAM_END) break;
        if (total + produced > budget) {
            result = SegmentResult::TooLong;
            break;
        }
        total += produced;
        if (produced > 0 && !piece({buffer.get(), produced})) {
            result = SegmentResult::Refused;
            break;
        }
        if (status == BZ_STREAM_END) {
            result = SegmentResult::Ok;
            break;
        }
        if (produced == 0 && bz.avail_in == inBefore) break;  // wants more than the segment holds
    }
    BZ2_bzDecompressEnd(&bz);
    return result;
}

// One candidate block, decoded ahead by the pool. Its results are read only
// once the pool says the task has run.
struct Job {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::shared_ptr<TaskPool::Task> task;  // while decoded by the pool
    SegmentResult result = SegmentResult::Bad;
    bool held = true;  // the whole output is in `output`; else the caller decodes it again
    std::vector<std::uint8_t> output;
};

void RunJob(std::span<const std::uint8_t> packed, std::uint64_t budget, Job& job) {
    std::size_t seen = 0;
    job.result = DecodeSegment(packed, job.start, job.end, budget, [&](std::span<const std::uint8_t> piece) {
        seen += piece.size();
        if (seen > kMaxHeldOutput) {
            job.held = false;
            job.output = {};
        } else {
            job.output.insert(job.output.end(), piece.begin(), piece.end());
        }
        return true;
    });
    if (job.result != SegmentResult::Ok) job.output = {};
}

// The candidates in order, found as far ahead as they are asked for, in the
// data that has arrived so far.
class Marks {
public:
    explicit Marks(const ArrivingData& source) : m_source(source), m_view(source.Now()) {}

    // The i-th candidate, if there are that many (a copy: finding more moves
    // them). With `wait`, waits for data until it is found, the data is all
    // there, or no more will come; without, looks only at what is there now.
    std::optional<Bzip2BlockScanner::Mark> At(std::size_t i, bool wait = true) {
        while (m_marks.size() <= i) {
            if (ScanArrived()) continue;
            if (m_view.complete || m_view.aborted) break;
            const std::size_t had = m_view.data.size();
            m_view = wait ? m_source.WaitBeyond(had + kScanStep) : m_source.Now();
            if (!wait && m_view.data.size() == had && !m_view.complete && !m_view.aborted) break;
        }
        if (i >= m_marks.size()) return std::nullopt;
        return m_marks[i];
    }

    // What has arrived, as far as the marks found so far have looked.
    std::span<const std::uint8_t> Data() const { return m_view.data; }
    bool Aborted() const { return m_view.aborted; }
    // The whole data, waiting for the rest; empty when it will not come.
    std::span<const std::uint8_t> All() {
        if (!m_view.complete && !m_view.aborted) {
            m_source.WaitUntilEnded();
            m_view = m_source.Now();
        }
        return m_view.complete ? m_view.data : std::span<const std::uint8_t>();
    }

private:
    // Looks for the next candidate in what has arrived.
    bool ScanArrived() {
        const std::uint64_t from = std::max(m_marks.empty() ? 0 : m_marks.back().bit + 1, m_scannedTo);
        if (const auto next = Bzip2BlockScanner(m_view.data).Next(from)) {
            m_marks.push_back(*next);
            return true;
        }
        // Every magic that lies wholly in what has arrived is found: the next
        // scan starts where one could still be cut off.
        const std::uint64_t bits = std::uint64_t{m_view.data.size()} * 8;
        m_scannedTo = std::max(m_scannedTo, bits > kMagicBits ? bits - kMagicBits + 1 : 0);
        return false;
    }

    const ArrivingData& m_source;
    ArrivingData::View m_view;
    std::vector<Bzip2BlockScanner::Mark> m_marks;
    std::uint64_t m_scannedTo = 0;  // no magic not yet found begins below this bit
};

// Hands the blocks on in order and keeps the totals.
class Assembler {
public:
    Assembler(std::uint32_t expectedSize, const UnpackOutput& output) : m_expected(expectedSize), m_output(output) {}

    // Hands `bytes` on in pieces the consumer accepts.
    UnpackResult Emit(std::span<const std::uint8_t> bytes) {
        if (m_total + bytes.size() > m_expected) return UnpackResult::TooLong;
        while (!bytes.empty()) {
            const std::size_t n = std::min(bytes.size(), kUnpackBlockSize);
            if (!m_output(bytes.first(n))) return UnpackResult::OutputFailed;
            m_sum = AddBytes(m_sum, bytes.data(), n);
            m_total += n;
            bytes = bytes.subspan(n);
        }
        return UnpackResult::Ok;
    }

    std::uint64_t Total() const { return m_total; }
    std::uint32_t Sum() const { return m_sum; }

private:
    std::uint64_t m_expected;
    const UnpackOutput& m_output;
    std::uint64_t m_total = 0;
    std::uint32_t m_sum = 0;
};

UnpackResult FromSegment(SegmentResult result) {
    switch (result) {
        case SegmentResult::Ok: return UnpackResult::Ok;
        case SegmentResult::TooLong: return UnpackResult::TooLong;
        case SegmentResult::Refused: return UnpackResult::OutputFailed;
        case SegmentResult::Bad: break;
    }
    return UnpackResult::Corrupt;
}

bool LooksLikeBzip2(std::span<const std::uint8_t> packed) {
    return packed.size() >= 4 && packed[0] == 'B' && packed[1] == 'Z' && packed[2] == 'h' && packed[3] >= '1' &&
           packed[3] <= '9';
}

// Every block handed to the pool; on the way out, whatever path it takes,
// nothing of them runs any more, since they read the caller's data.
class ScheduledJobs {
public:
    explicit ScheduledJobs(TaskPool& pool) : m_pool(pool) {}
    ~ScheduledJobs() {
        for (const std::shared_ptr<TaskPool::Task>& task : m_tasks) m_pool.Drop(*task);
        for (const std::shared_ptr<TaskPool::Task>& task : m_tasks) m_pool.Withdraw(*task);
    }
    ScheduledJobs(const ScheduledJobs&) = delete;
    ScheduledJobs& operator=(const ScheduledJobs&) = delete;

    void Add(std::span<const std::uint8_t> packed, std::uint64_t budget, const std::shared_ptr<Job>& job) {
        job->task = m_pool.Submit([packed, budget, job] { RunJob(packed, budget, *job); });
        m_tasks.push_back(job->task);
    }
    void Wait(const Job& job) { m_pool.Wait(*job.task); }

private:
    TaskPool& m_pool;
    std::vector<std::shared_ptr<TaskPool::Task>> m_tasks;
};

}  // namespace

UnpackResult UnpackBzip2Parallel(const ArrivingData& source, std::uint32_t expectedSize, std::uint32_t expectedSum,
                                 const UnpackOutput& output, TaskPool& pool) {
    Marks marks(source);
    // The library judges whatever does not look like a stream we can share:
    // once it is all there.
    const auto sequentially = [&] {
        const std::span<const std::uint8_t> all = marks.All();
        if (marks.Aborted()) return UnpackResult::Abandoned;
        return UnpackBzip2(all, expectedSize, expectedSum, output);
    };
    // The first block (or the end of an empty stream) follows the header at once.
    const std::optional<Bzip2BlockScanner::Mark> first = marks.At(0);
    if (!first || first->bit != kHeaderBits || !LooksLikeBzip2(marks.Data())) return sequentially();

    const std::uint64_t budget = std::uint64_t{expectedSize};
    Assembler assembler(expectedSize, output);
    ScheduledJobs scheduled(pool);
    std::map<std::size_t, std::shared_ptr<Job>> ahead;  // by the index of their first candidate
    const std::size_t window = 2 * std::size_t{pool.Threads()};
    std::uint32_t combinedCrc = 0;

    // Queues the candidate blocks from `from` on, up to the window's size, as
    // far as the data that has arrived shows where they end.
    const auto schedule = [&](std::size_t from) {
        for (std::size_t i = from; i < from + window; ++i) {
            if (ahead.count(i) != 0) continue;
            const auto mark = marks.At(i, false);
            const auto next = marks.At(i + 1, false);
            if (!mark || !next) return;
            if (mark->endOfStream) continue;
            auto job = std::make_shared<Job>();
            job->start = mark->bit;
            job->end = next->bit;
            ahead.emplace(i, job);
            scheduled.Add(marks.Data(), budget, job);
        }
    };

    std::size_t at = 0;  // the candidate where the next true block (or the end) begins
    for (;;) {
        const std::optional<Bzip2BlockScanner::Mark> mark = marks.At(at);
        if (!mark) return marks.Aborted() ? UnpackResult::Abandoned : UnpackResult::Corrupt;  // cut short
        if (mark->endOfStream) {
            const std::span<const std::uint8_t> all = marks.All();
            if (marks.Aborted()) return UnpackResult::Abandoned;
            if (mark->bit + kMagicBits + 32 > std::uint64_t{all.size()} * 8) return UnpackResult::Corrupt;
            if (ReadBits(all, mark->bit + kMagicBits, 32) != combinedCrc) return UnpackResult::Corrupt;
            break;
        }
        schedule(at);
        // This block's end has not arrived yet: wait for it.
        if (ahead.count(at) == 0 && marks.At(at + 1)) schedule(at);
        std::shared_ptr<Job> job;
        std::size_t next = at + 1;
        if (const auto found = ahead.find(at); found != ahead.end()) {
            job = found->second;
            scheduled.Wait(*job);
        }
        if (job == nullptr || job->result != SegmentResult::Ok) {
            // The next candidate may lie inside this block: join the following
            // ones until the block decodes, within what one block can hold.
            const SegmentResult failure = job ? job->result : SegmentResult::Bad;
            job = nullptr;
            for (int joins = 0; joins < kMaxJoins; ++joins) {
                ++next;
                const auto end = marks.At(next);
                if (!end || end->bit - mark->bit > MaxBlockBits(marks.Data()[3] - '0')) break;
                auto joined = std::make_shared<Job>();
                joined->start = mark->bit;
                joined->end = end->bit;
                RunJob(marks.Data(), budget, *joined);
                if (joined->result == SegmentResult::Ok) {
                    job = joined;
                    break;
                }
            }
            if (job == nullptr) return marks.Aborted() ? UnpackResult::Abandoned : FromSegment(failure);
        }
        UnpackResult emitted = UnpackResult::Ok;
        if (job->held) {
            emitted = assembler.Emit(job->output);
        } else {
            const SegmentResult again =
                DecodeSegment(marks.Data(), job->start, job->end, budget, [&](std::span<const std::uint8_t> piece) {
                    emitted = assembler.Emit(piece);
                    return emitted == UnpackResult::Ok;
                });
            if (emitted == UnpackResult::Ok && again != SegmentResult::Ok) emitted = FromSegment(again);
        }
        if (emitted != UnpackResult::Ok) return emitted;
        const std::uint32_t blockCrc = static_cast<std::uint32_t>(ReadBits(marks.Data(), mark->bit + kMagicBits, 32));
        combinedCrc = ((combinedCrc << 1) | (combinedCrc >> 31)) ^ blockCrc;
        ahead.erase(ahead.begin(), ahead.lower_bound(next));
        at = next;
    }
    return assembler.Total() == expectedSize && assembler.Sum() == expectedSum ? UnpackResult::Ok
                                                                               : UnpackResult::Mismatch;
}

UnpackResult UnpackBzip2Parallel(std::span<const std::uint8_t> packed, std::uint32_t expectedSize,
                                 std::uint32_t expectedSum, const UnpackOutput& output, TaskPool& pool) {
    return UnpackBzip2Parallel(ArrivingData(packed), expectedSize, expectedSum, output, pool);
}

UnpackResult UnpackBzip2Parallel(std::span<const std::uint8_t> packed, std::uint32_t expectedSize,
                                 std::uint32_t expectedSum, const UnpackOutput& output, unsigned threads) {
    if (threads == 0) return UnpackBzip2(packed, expectedSize, expectedSum, output);
    TaskPool pool(threads);
    return UnpackBzip2Parallel(packed, expectedSize, expectedSum, output, pool);
}

bool WorthSharing(std::size_t packedSize) { return packedSize >= kParallelMinPacked; }

UnpackResult UnpackBzip2OnPool(std::span<const std::uint8_t> packed, std::uint32_t expectedSize,
                               std::uint32_t expectedSum, const UnpackOutput& output, TaskPool* pool) {
    if (pool == nullptr || pool->Threads() < 2 || !WorthSharing(packed.size()))
        return UnpackBzip2(packed, expectedSize, expectedSum, output);
    return UnpackBzip2Parallel(packed, expectedSize, expectedSum, output, *pool);
}

}  // namespace zarn
