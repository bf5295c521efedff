#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/<target>/seed-*.

Seeds are small, well-formed conversations and the classic broken frames; the
fuzzers grow everything else from them. Files the fuzzers found later (named
after the fault they showed) sit beside the seeds and are not touched here.
Run from anywhere: python3 tests/fuzz/make_seeds.py
"""
import bz2
import pathlib
import struct
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
UNCHECKED = {3, 4, 5, 6, 9, 115, 117, 120, 65001, 65003, 65004, 65005} | set(range(64000, 64012))
LENGTHS = {0: 0, 3: 9, 35: 15620, 65000: 0, 65001: 208, 65002: 0, 65003: 200, 65004: 4, 65005: 12288,
           65006: 0, 65007: 200}


class Sender:
    """Frames as the project's encoder builds them, with one direction's counter."""

    def __init__(self):
        self.counter = 0

    def frame(self, msg_id, payload=b"", checksum=True):
        body = payload
        if payload and msg_id not in UNCHECKED and checksum:
            body += struct.pack(">I", (self.counter + sum(payload)) & 0xFFFFFFFF)
            self.counter += 1
        return struct.pack("<HH", msg_id, len(body)) + body


def path_field(text):
    raw = text.encode("utf-16-le")
    return raw + b"\0" * (200 - len(raw))


def record(text, size, byte_sum):
    return path_field(text) + struct.pack("<II", size, byte_sum)


def header(msg_id, length):
    return struct.pack("<HH", msg_id, length)


HELLO = b"ZLAUNCHER"


def write(target, name, data):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / f"seed-{name}").write_bytes(data)


def frame_decode_seeds():
    # The first byte chooses how the stream is cut into reads.
    launcher = Sender()
    conversation = launcher.frame(3, HELLO) + launcher.frame(65000) + launcher.frame(65007, path_field("Game\\a.dat"))
    conversation += launcher.frame(65007, path_field("Game\\data\\b.bin"))
    write("FrameDecodeFuzz", "launcher", b"\x07" + conversation)

    server = Sender()
    replies = server.frame(0) + server.frame(65001, record("Game\\a.dat", 3, 294)) + server.frame(65002)
    replies += server.frame(65004, struct.pack("<I", 40)) + server.frame(65005, b"BZh9" + b"\x11" * 12284)
    write("FrameDecodeFuzz", "server", b"\x2a" + replies)

    unchecked = header(65007, 200) + path_field("Game\\a.dat")
    write("FrameDecodeFuzz", "checked-id-without-checksum", b"\x01" + unchecked + Sender().frame(65007, path_field("x")))
    bad = bytearray(Sender().frame(65007, path_field("Game\\a.dat")))
    bad[-1] ^= 1
    write("FrameDecodeFuzz", "checksum-mismatch", b"\x03" + bytes(bad))
    write("FrameDecodeFuzz", "body-too-long", b"\x05" + header(65005, 16385) + b"\0" * 64)
    write("FrameDecodeFuzz", "window-full", b"\x09" + header(65005, 16384) + b"\x55" * 16384)
    write("FrameDecodeFuzz", "unknown-id", b"\x0b" + header(65535, 0) + header(600, 0))
    write("FrameDecodeFuzz", "checksum-on-empty", b"\x0d" + header(65000, 4) + b"\0\0\0\0")
    write("FrameDecodeFuzz", "checksum-on-unchecked", b"\x0f" + header(3, 13) + HELLO + b"\0\0\0\0")
    write("FrameDecodeFuzz", "largest", b"\x11" + Sender().frame(35, bytes(range(256)) * 61 + b"\1" * 4))


def round_trip_seeds():
    # A read seed, then per message two bytes choosing the id and its payload.
    write("FrameRoundTripFuzz", "few", b"\x01" + b"\x00\x00" + b"\x03\x00" + b"abcdefghi" + b"\x10\x00" + b"xyz")
    write("FrameRoundTripFuzz", "many", b"\x33" + bytes(range(256)) * 4)


def session_seeds():
    files = ["Game\\small.dat", "Game\\exact.bin", "Game\\data\\padded.bin", "Game\\data\\disk.bin",
             "Game\\data\\batches.bin", "Game\\short.dat", "Game\\gone.dat"]
    launcher = Sender()
    hello = launcher.frame(3, HELLO)
    write("SessionFuzz", "hello", hello)
    write("SessionFuzz", "list", hello + launcher.frame(65000) + launcher.frame(65000))
    for index, name in enumerate(files):
        requester = Sender()
        data = requester.frame(3, HELLO) + requester.frame(65000) + requester.frame(65007, path_field(name))
        write("SessionFuzz", f"file-{index}", data + requester.frame(65007, path_field(files[0])))
    unchecked = Sender()
    write("SessionFuzz", "request-without-checksum",
          unchecked.frame(3, HELLO) + unchecked.frame(65007, path_field(files[2]), checksum=False))
    other = Sender()
    write("SessionFuzz", "unknown-path", other.frame(3, HELLO) + other.frame(65007, path_field("Game\\..\\etc\\passwd")))
    write("SessionFuzz", "wrong-hello", Sender().frame(3, b"ZLAUNCHEX"))
    write("SessionFuzz", "no-hello", Sender().frame(65000))
    write("SessionFuzz", "unexpected-id", hello + Sender().frame(65004, b"\1\2\3\4"))
    write("SessionFuzz", "broken-frame", hello + header(65535, 16385))
    write("SessionFuzz", "window-full", hello + header(65005, 16384) + b"\x55" * 16384)


def unpack_seeds():
    # Size (u32 LE), byte sum (u32 LE), one byte that chooses where the consumer
    # refuses (0: never), then the bzip2 data.
    # Mostly the smallest block size: the decoder's tables grow with it, and
    # the fuzzer keeps what the seeds start with.
    for name, data, level in [("text", b"zarn launcher update " * 40, 1), ("empty", b"", 1), ("byte", b"\xff", 1),
                              ("runs", b"\0" * 5000 + b"\1" * 3000, 1), ("level9", bytes(range(256)) * 8, 9),
                              ("pieces", bytes(range(7, 256)) * 2000, 1)]:
        packed = bz2.compress(data, level)
        write("UnpackBzip2Fuzz", name, struct.pack("<IIB", len(data), sum(data) & 0xFFFFFFFF, 0) + packed)
    data = b"abc" * 1000
    write("UnpackBzip2Fuzz", "too-long", struct.pack("<IIB", 100, 0, 0) + bz2.compress(data, 1))
    write("UnpackBzip2Fuzz", "refused", struct.pack("<IIB", len(data), sum(data), 1) + bz2.compress(data, 1))
    write("UnpackBzip2Fuzz", "cut-short", struct.pack("<IIB", len(data), sum(data), 0) + bz2.compress(data, 1)[:-9])


def parallel_unpack_seeds():
    # As for the unpacker, then one byte for the number of pool threads (taken
    # modulo 4). Periodic data keeps several blocks of the smallest size in a
    # few kilobytes; the last seed's byte values put the block magic into every
    # block's symbol map, a false block start the decoder must see through.
    false_magic = bytes([0x02, 0x11, 0x21, 0x03, 0x13, 0x23, 0x07, 0x14, 0x26, 0x09, 0x17, 0x27, 0x0f, 0x1a, 0x29,
                         0x1d, 0x2b, 0x1e, 0x2c, 0x2f])
    for name, data, level, threads in [("blocks", bytes(range(7, 256)) * 850, 1, 2),
                                       ("one-thread", bytes(range(7, 256)) * 450, 1, 1),
                                       ("empty", b"", 9, 2), ("small", b"zarn " * 100, 1, 3),
                                       ("false-magic", false_magic * 11000, 1, 2)]:
        packed = bz2.compress(data, level)
        write("ParallelBzip2Fuzz", name,
              struct.pack("<IIBB", len(data), sum(data) & 0xFFFFFFFF, 0, threads) + packed)
    data = bytes(range(7, 256)) * 850
    packed = bytearray(bz2.compress(data, 1))
    packed[len(packed) // 2] ^= 0x20
    write("ParallelBzip2Fuzz", "corrupt-middle", struct.pack("<IIBB", len(data), sum(data), 0, 2) + packed)
    write("ParallelBzip2Fuzz", "refused", struct.pack("<IIBB", len(data), sum(data), 2, 2) + bz2.compress(data, 1))


def server_path_seeds():
    for name, text in [("plain", "Game\\data\\a.dat"), ("dotdot", "Game\\..\\x"), ("absolute", "\\etc\\passwd"),
                       ("drive", "C:\\x"), ("slash", "Game/x"), ("unicode", "Game\\Ünïcödé\\файл.dat"),
                       ("empty-component", "Game\\\\x"), ("trailing", "Game\\x\\"),
                       ("windows-forbidden", "Game\\a?b.txt")]:
        write("ServerPathFuzz", name, path_field(text))
    write("ServerPathFuzz", "no-terminator", "A".encode("utf-16-le") * 100)
    write("ServerPathFuzz", "lone-surrogate", path_field("Game\\") [:10] + b"\x00\xd8" + b"\0" * 188)


def manifest_seeds():
    head = "zarn-manifest 1\nrelease 42\nexpires 2030-01-31T00:00:00Z\n"
    line = "file " + "0123456789abcdef" * 4 + " {} {}\n"
    write("ManifestFuzz", "empty", head.encode())
    write("ManifestFuzz", "files", (head + line.format(1234, "Game\\KoltGame.exe") + line.format(0, "Game\\data\\a b.dat")
                                    + line.format(4294967295, "readme.txt")).encode())
    write("ManifestFuzz", "unicode", (head + line.format(7, "Game\\Ünïcödé\\файл.dat")).encode())
    write("ManifestFuzz", "duplicate", (head + line.format(1, "Game\\a") * 2).encode())
    write("ManifestFuzz", "dotdot", (head + line.format(1, "Game\\..\\a")).encode())


def installed_files_seeds():
    head = "zarn-installed 1\nrelease 42\n"
    line = "file " + "0123456789abcdef" * 4 + " {} {}\n"
    write("InstalledFilesFuzz", "empty", head.encode())
    write("InstalledFilesFuzz", "files", (head + line.format(1234, "Game\\KoltGame.exe")
                                          + line.format(0, "Game\\data\\a b.dat")
                                          + line.format(4294967295, "Game\\Ünïcödé\\файл.dat")).encode())
    write("InstalledFilesFuzz", "case-duplicate", (head + line.format(1, "Game\\A") + line.format(2, "game\\a")).encode())
    write("InstalledFilesFuzz", "dotdot", (head + line.format(1, "Game\\..\\a")).encode())


def commit_journal_seeds():
    digest = "0123456789abcdef" * 4
    write("CommitJournalFuzz", "moves", ("zarn-commit 2\nrelease 6\nGame/.KoltGame.exe.zarn-part\tGame/KoltGame.exe\n"
                                         "Game/data/.level.dat.1.zarn-part\tGame/data/level.dat\n"
                                         ".zarn-installed.zarn-part\tzarn-installed\n"
                                         f"drop\t{digest}\tGame/data/old.pak\ndrop\t{digest}\tGame/данные/файл\n").encode())
    write("CommitJournalFuzz", "unsigned", b"zarn-commit 2\nGame/.a.zarn-part\tGame/a\n")
    write("CommitJournalFuzz", "drop-outside", f"zarn-commit 2\ndrop\t{digest}\tGame/../a\n".encode())
    write("CommitJournalFuzz", "drop-manifest", f"zarn-commit 2\ndrop\t{digest}\tGame/ZARN-MANIFEST.TXT\n".encode())
    write("CommitJournalFuzz", "drop-moved", (f"zarn-commit 2\nGame/.a.zarn-part\tGame/a\n"
                                              f"drop\t{digest}\tGame/A\n").encode())


def minisign_seeds():
    """Signatures made by the real minisign with a throw-away key, both forms."""
    with tempfile.TemporaryDirectory() as folder:
        folder = pathlib.Path(folder)
        subprocess.run(["minisign", "-G", "-W", "-p", folder / "k.pub", "-s", folder / "k.key"], check=True,
                       capture_output=True)
        message = folder / "zarn-manifest.txt"
        message.write_bytes(b"zarn-manifest 1\nrelease 1\nexpires 2030-01-31T00:00:00Z\n")
        for name, extra in [("prehashed", []), ("legacy", ["-l"])]:
            subprocess.run(["minisign", "-S", *extra, "-s", folder / "k.key", "-t", "timestamp:1 file:zarn-manifest.txt",
                            "-m", message], check=True, capture_output=True)
            signature = (folder / "zarn-manifest.txt.minisig").read_bytes()
            write("MinisignFuzz", name, signature)
        write("MinisignFuzz", "crlf", signature.replace(b"\n", b"\r\n"))
        write("MinisignFuzz", "truncated", signature[: len(signature) // 2])


PROXY_SIGNATURE = b"\r\n\r\n\0\r\nQUIT\n"


def proxy_header(command, family, body):
    return PROXY_SIGNATURE + bytes([0x20 | command, family]) + struct.pack(">H", len(body)) + body


def proxy_header_seeds():
    ipv4 = bytes([203, 0, 113, 7, 10, 0, 0, 1]) + struct.pack(">HH", 51000, 4527)
    ipv6 = bytes(range(16)) + bytes(16) + struct.pack(">HH", 51000, 4527)
    hello = Sender().frame(3, HELLO)
    write("ProxyHeaderFuzz", "ipv4", proxy_header(1, 0x11, ipv4) + hello)
    write("ProxyHeaderFuzz", "ipv6", proxy_header(1, 0x21, ipv6))
    write("ProxyHeaderFuzz", "local", proxy_header(0, 0x00, b""))
    write("ProxyHeaderFuzz", "tlv", proxy_header(1, 0x11, ipv4 + b"\x04\x00\x02ok"))
    write("ProxyHeaderFuzz", "unix", proxy_header(1, 0x31, bytes(216)))
    write("ProxyHeaderFuzz", "short-address", proxy_header(1, 0x11, ipv4[:8]))
    write("ProxyHeaderFuzz", "datagram", proxy_header(1, 0x12, ipv4))
    write("ProxyHeaderFuzz", "hello-only", hello)
    write("ProxyHeaderFuzz", "version1", b"PROXY TCP4 203.0.113.7 10.0.0.1 51000 4527\r\n")


def release_seeds():
    import random
    rng = random.Random(20)
    for name, head, size in [("random", bytes([1, 10, 128, 7]), 6000), ("small-pieces", bytes([0, 0, 0, 0]), 3000),
                             ("wide", bytes([3, 63, 255, 96]), 12000)]:
        write("ContentChunkerFuzz", name, head + bytes(rng.randrange(256) for _ in range(size)))
    write("ContentChunkerFuzz", "zeros", bytes([2, 5, 40, 3]) + bytes(5000))
    write("ContentChunkerFuzz", "text", bytes([1, 3, 9, 50]) + b"the quick brown fox jumps over zarn " * 150)

    digest = "0123456789abcdef" * 4
    other = "fedcba9876543210" * 4
    third = "00112233445566778899aabbccddeeff" * 2
    fourth = "ffeeddccbbaa99887766554433221100" * 2
    head = f"zarn-index 2\npack {digest} 16847482\npack {other} 12\n"
    write("ReleaseIndexFuzz", "empty", b"zarn-index 2\n")
    write("ReleaseIndexFuzz", "files", (head + f"file {digest} 12 1234 2 Game\\KoltGame.exe\n"
                                        f"chunk {other} 5 3 0 0\nchunk {digest} 7 9 1 3\n"
                                        f"file {other} 0 0 0 Game\\data\\a b.dat\n"
                                        f"file {other} 16843009 4294967295 2 Game\\z.pak\n"
                                        f"chunk {fourth} 16777216 16777472 0 10\n"
                                        f"chunk {third} 65793 70000 0 16777482\n"
                                        f"file {digest} 7 255 1 Game\\Ünïcödé\\файл.dat\nchunk {digest} 7 9 1 3\n").encode())
    write("ReleaseIndexFuzz", "case-duplicate",
          (f"zarn-index 2\nfile {digest} 0 0 0 Game\\A\nfile {digest} 0 0 0 Game\\a\n").encode())
    write("ReleaseIndexFuzz", "short", (head + f"file {digest} 9 17 2 Game\\a\nchunk {digest} 5 3 0 0\n").encode())
    write("ReleaseIndexFuzz", "byte-sum-too-large",
          (head + f"file {digest} 1 256 1 Game\\a\nchunk {digest} 1 1 0 0\n").encode())
    write("ReleaseIndexFuzz", "unused-pack", (head + f"file {digest} 1 1 1 Game\\a\nchunk {digest} 1 1 0 0\n").encode())
    write("ReleaseIndexFuzz", "two-places",
          (head + f"file {digest} 2 2 2 Game\\a\nchunk {digest} 1 1 0 0\nchunk {digest} 1 1 1 0\n").encode())

    pointer = f"zarn-release 1\nrelease 42\nexpires 2030-01-31T00:00:00Z\nindex {digest} 1234\n"
    write("ReleasePointerFuzz", "pointer", pointer.encode())
    write("ReleasePointerFuzz", "crlf", pointer.replace("\n", "\r\n").encode())
    write("ReleasePointerFuzz", "largest", pointer.replace("42", "18446744073709551615").replace("1234", "67108864")
          .replace("2030-01-31T00:00:00Z", "9999-12-31T23:59:59Z").encode())


if __name__ == "__main__":
    frame_decode_seeds()
    round_trip_seeds()
    session_seeds()
    unpack_seeds()
    parallel_unpack_seeds()
    server_path_seeds()
    manifest_seeds()
    installed_files_seeds()
    commit_journal_seeds()
    minisign_seeds()
    proxy_header_seeds()
    release_seeds()
