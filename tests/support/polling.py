"""Waiting, within a bound, for something that takes a while."""

import time


class PollTimeout(AssertionError):
    """What was waited for did not come in time; the message names it."""


def poll(predicate, timeout, what, interval=0.1):
    """The first truthy value of predicate(), asked every `interval` seconds
    and once more at the end; PollTimeout naming `what` when none comes
    within `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        left = deadline - time.monotonic()
        if left <= 0:
            raise PollTimeout(f"waited {timeout:g} s for {what}")
        time.sleep(min(interval, left))
