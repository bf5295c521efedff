#!/usr/bin/env python3
"""An HTTP server on 127.0.0.1 that breaks its answers the ways networks do,
chosen by the request's path: /truncated sends 10 of the 100 bytes it
announces and closes, /stall sends them and then nothing, /silent sends
nothing at all, /drop closes without a word. Three answer a request for
bytes 1000-5999 of a 100000-byte file (byte i is (7 i + 3) mod 256) the ways
servers other than nginx may: /ignores-range with a 200 of the whole file,
/more-range with a 206 from byte 1000 to the end, /wrong-range with a 206 of
bytes 0-4999. Prints "listening on 127.0.0.1:PORT"; runs until killed."""
import socket
import sys
import threading

HEAD = b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"
FILE = bytes((i * 7 + 3) % 256 for i in range(100000))
stalled = []  # kept open, never answered further


def answer(connection, status, headers, body):
    head = b"HTTP/1.1 " + status + b"\r\n" + headers + b"Content-Length: %d\r\n\r\n" % len(body)
    try:
        connection.sendall(head + body)
    except OSError:
        pass  # a client that has the bytes it wants may go before the rest
    connection.close()


def serve(connection):
    request = connection.recv(4096).decode("latin-1")
    path = request.split(" ")[1] if " " in request else ""
    if path.endswith("/truncated"):
        connection.sendall(HEAD + b"x" * 10)
        connection.close()
    elif path.endswith("/stall"):
        connection.sendall(HEAD + b"x" * 10)
        stalled.append(connection)
    elif path.endswith("/silent"):
        stalled.append(connection)
    elif path.endswith("/ignores-range"):
        answer(connection, b"200 OK", b"", FILE)
    elif path.endswith("/more-range"):
        answer(connection, b"206 Partial Content", b"Content-Range: bytes 1000-99999/100000\r\n", FILE[1000:])
    elif path.endswith("/wrong-range"):
        answer(connection, b"206 Partial Content", b"Content-Range: bytes 0-4999/100000\r\n", FILE[:5000])
    else:
        connection.close()


listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print("listening on 127.0.0.1:%d" % listener.getsockname()[1], flush=True)
sys.stdout.close()
while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
