"""The package's exceptions. Each carries the message the command-line tool gives for the same
fault, as its text and as `message`."""

import os


class Error(Exception):
    """A run, a scene or a sweep could not be done; `message` is the tool's message and
    `exit_code` the exit code `hostsim run` would give (1: an output could not be written or
    memory ran out; 2: bad input)."""

    def __init__(self, message, exit_code=2):
        super().__init__(message)
        self.message = message
        self.exit_code = exit_code

    def __str__(self):
        return self.message


class SceneError(Error, ValueError):
    """The scene does not read or cannot be made: the message names the file (`<dict>` for a
    scene made from a dict, `<json>` for one from text), the JSON pointer and what was
    expected; `file`, `pointer` and `expected` hold those parts when the message has them."""

    def __init__(self, message, file=None):
        super().__init__(message, 2)
        self.file = file
        self.pointer = None
        self.expected = None
        if file is not None and message.startswith(file + ": "):
            rest = message[len(file) + 2:]
            location, sep, expected = rest.partition(": expected ")
            if sep:
                self.pointer = location
                self.expected = expected
            elif rest.startswith("expected "):
                self.expected = rest[len("expected "):]


class UsageError(Error, ValueError):
    """An argument is wrong: frames outside the scene's, a plug-in folder that is not one, a
    check name that does not exist, a --vary that does not read."""


class OutputError(Error, OSError):
    """The run's outputs could not be written (nothing of them was left), or memory ran out."""

    def __init__(self, message):
        Error.__init__(self, message, 1)


class PathError(Error, KeyError):
    """A path into a scene (`scene["behaviors.wedge.params.targetScale"]`) names nothing there."""


def _plugin_folder(plugins):
    """The folder the run loads plug-ins from ("" for the build's), checked as the tool does."""
    if plugins is None:
        return ""
    folder = os.fspath(plugins)
    if not os.path.isdir(folder):
        found = "found a file" if os.path.exists(folder) else "found none"
        raise UsageError(f"--plugins {folder}: expected a folder of plug-ins, {found}")
    return folder


def _raise(code, message, file, outputs=True):
    """The exception for the module's (exit code, message); `outputs`: whether the call wrote
    outputs of its own, so that a "cannot write" refusal is theirs, not the scene's."""
    if code == 2:
        if message.startswith("--"):
            raise UsageError(message)
        # An output that cannot be written is refused before the run, as a bad option is.
        if outputs and message.startswith("cannot write "):
            raise OutputError(message)
        raise SceneError(message, file)
    if code == 3:
        raise Error(message, 3)
    raise OutputError(message)
