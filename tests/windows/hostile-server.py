#!/usr/bin/env python3
"""A hostile update server for the end-to-end tests (a stand-in: the real
server never lists such paths): accepts one launcher on 127.0.0.1, answers its
hello, sends a file list with the paths given on the command line and closes
the connection on any request. Prints "listening on 127.0.0.1:PORT" first.
Usage: hostile-server.py PATH..."""
import socket
import struct
import sys


def read_exact(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise ConnectionError("launcher closed the connection")
        data += chunk
    return data


def read_frame(conn):
    message_id, length = struct.unpack("<HH", read_exact(conn, 4))
    return message_id, read_exact(conn, length)


def frame(message_id, payload=b""):
    return struct.pack("<HH", message_id, len(payload)) + payload


def record(path):
    units = path.encode("utf-16-le")
    return units.ljust(200, b"\0") + struct.pack("<II", 5, 5 * ord("x"))


def main():
    listener = socket.create_server(("127.0.0.1", 0))
    print(f"listening on 127.0.0.1:{listener.getsockname()[1]}", flush=True)
    listener.settimeout(120)
    conn, _ = listener.accept()
    conn.settimeout(60)
    with conn:
        message_id, _ = read_frame(conn)
        if message_id != 3:
            sys.exit(f"expected the hello, got message {message_id}")
        conn.sendall(frame(0))
        message_id, _ = read_frame(conn)
        if message_id != 65000:
            sys.exit(f"expected the list request, got message {message_id}")
        conn.sendall(b"".join(frame(65001, record(path)) for path in sys.argv[1:]) + frame(65002))
        try:
            message_id, _ = read_frame(conn)
            print(f"request {message_id}", flush=True)
        except (ConnectionError, OSError):
            pass


if __name__ == "__main__":
    main()
