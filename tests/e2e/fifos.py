"""Feeding the program through a named pipe."""

import os


def open_when_read(fifo, ended):
    """The FIFO `fifo` opened for writing once the program opens it for
    reading (a blocking file); None when `ended` is set first (a program
    that never came to it)."""
    while True:
        try:
            descriptor = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:  # no reader yet
            if ended.wait(0.01):
                return None
    os.set_blocking(descriptor, True)
    return open(descriptor, "wb")
