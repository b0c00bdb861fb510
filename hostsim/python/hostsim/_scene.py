"""Scenes: a scene file's JSON as a dict, with paths to read and change any field before a run."""

import copy
import fnmatch
import json
import os
import tempfile

from . import _hostsim
from ._errors import OutputError, PathError, SceneError, _plugin_folder, _raise

# The scene file's name for messages, when it came from no file.
DICT_FILE = "<dict>"
JSON_FILE = "<json>"
# The outputs' name of a scene from a dict or text that gives none ("name" defaults to the file's
# name, and there is no file).
DEFAULT_NAME = "scene"


def _plain(value):
    """numpy's scalars and arrays as the JSON values they hold."""
    if hasattr(value, "tolist") and type(value).__module__ == "numpy":
        return value.tolist()
    raise TypeError(f"{type(value).__name__} is not a JSON value")


def _dump(data, file):
    """The scene's text, or SceneError at the first value JSON cannot hold."""
    try:
        # Compact: Python's C encoder writes it, several times faster than an indented one.
        return json.dumps(data, separators=(",", ":"), ensure_ascii=False, allow_nan=False,
                          default=_plain)
    except (TypeError, ValueError) as e:
        where = _first_bad_value(data, "")
        raise SceneError(f"{file}: {where or '/'}: expected a JSON value ({e})", file) from None


def _first_bad_value(value, where):
    if isinstance(value, dict):
        for k, v in value.items():
            if not isinstance(k, str):
                return where + "/" + str(k)
            bad = _first_bad_value(v, where + "/" + _escape(k))
            if bad is not None:
                return bad
        return None
    if isinstance(value, (list, tuple)):
        for i, v in enumerate(value):
            bad = _first_bad_value(v, f"{where}/{i}")
            if bad is not None:
                return bad
        return None
    if isinstance(value, float) and (value != value or value in (float("inf"), float("-inf"))):
        return where
    if value is None or isinstance(value, (str, int, float, bool)):
        return None
    try:
        _plain(value)
        return None
    except TypeError:
        return where


def _escape(key):
    return key.replace("~", "~0").replace("/", "~1")


def _split(path):
    """A path's parts: a JSON pointer ("/behaviors/0/params") or dotted ("behaviors.wedge.params")."""
    if not isinstance(path, str) or not path:
        raise PathError(f"{path!r}: expected a path such as behaviors.NAME.params.PARAMETER "
                        "or a JSON pointer such as /behaviors/0/params")
    if path.startswith("/"):
        return [p.replace("~1", "/").replace("~0", "~") for p in path[1:].split("/")]
    return path.split(".")


def _names(entries):
    return [e.get("name") for e in entries if isinstance(e, dict) and isinstance(e.get("name"), str)]


def _children(value, part, shown, path):
    """The entries of `value` that `part` names: a dict's key, a list's entry by its "name" (with
    * ? [ ] as in file names, for several) or by its index."""
    if isinstance(value, dict):
        if part in value:
            return [(value, part)]
        raise PathError(f"{path}: {shown or '/'} has no field {part!r} "
                        f"(it has {', '.join(value) or 'none'})")
    if isinstance(value, list):
        named = [i for i, e in enumerate(value) if isinstance(e, dict) and e.get("name") == part]
        if not named and any(c in part for c in "*?["):
            named = [i for i, e in enumerate(value)
                     if isinstance(e, dict) and isinstance(e.get("name"), str)
                     and fnmatch.fnmatchcase(e["name"], part)]
        if named:
            return [(value, i) for i in named]
        if part.lstrip("-").isdigit() and -len(value) <= int(part) < len(value):
            return [(value, int(part))]
        names = _names(value)
        raise PathError(f"{path}: {shown or '/'} has no entry named {part!r}"
                        + (f" ({', '.join(names)})" if names else "")
                        + f" and no index {part} (it has {len(value)} entries)")
    raise PathError(f"{path}: {shown or '/'} is {json.dumps(value, default=repr)}, not an "
                    f"object or a list, so it has no {part!r}")


def _resolve(root, path, make=False):
    """The (container, key) pairs the path ends at; with `make`, missing objects on the way and
    the last field are made (the last only when its container is an object)."""
    parts = _split(path)
    places = [(None, None, root)]
    shown = ""
    for depth, part in enumerate(parts):
        last = depth == len(parts) - 1
        next_places = []
        for _, _, value in places:
            if make and isinstance(value, dict) and part not in value:
                if last:
                    next_places.append((value, part, None))
                    continue
                value[part] = {}
            for container, key in _children(value, part, shown, path):
                next_places.append((container, key, container[key]))
        places = next_places
        shown += "/" + _escape(part)
    return [(c, k) for c, k, _ in places]


def _is_pattern(path):
    return any(c in p for p in _split(path) for c in "*?[")


class Scene:
    """A scene: the scene file's JSON as a dict (the file's own schema, see docs/scenes.md).

    Read and change it by path before running it: ``scene["behaviors.chase.params.targetScale"]
    = 3`` (objects by key, a list's entries by their "name" or index, ``*`` ``?`` ``[]`` in a name
    for several entries at once, as in ``nodes.wing*.agent.accelLimit``), or a JSON pointer
    (``scene["/behaviors/1/params/targetScale"]``). ``to_dict()`` gives a copy of the whole.

    A scene loaded from a file and not changed runs from the file's own text; any other runs from
    its dict written as JSON. Messages name the file, or ``<dict>`` / ``<json>``.
    """

    def __init__(self, data, file=DICT_FILE, text=None):
        if not isinstance(data, dict):
            raise SceneError(f"{file}: /: expected an object (the scene), got "
                             f"{type(data).__name__}", file)
        self._data = data
        self.file = file
        # The text it was read from, while nothing has changed since; else the dict's text once
        # written. Values are read out as copies, so every change passes through here.
        self._text = text

    # ---- making one

    @classmethod
    def load(cls, path):
        """The scene file at `path` (SceneError when it does not read as a scene)."""
        path = os.fspath(path)
        try:
            with open(path, "rb") as f:
                raw = f.read((64 << 20) + 1)
        except IsADirectoryError:
            raise SceneError(f"{path}: expected a scene file that can be read (it is a folder)",
                             path) from None
        except OSError as e:
            raise SceneError(f"{path}: expected a scene file that can be read ({e.strerror})",
                             path) from None
        if len(raw) > 64 << 20:
            raise SceneError(f"{path}: expected a scene file of at most 64 MiB", path)
        # The tool's own checks read the bytes as they are, so that a message is the tool's.
        return cls._from_text(raw, path, keep_text=True)

    @classmethod
    def from_json(cls, text, name=None):
        """A scene from the text of a scene file. `name` names the outputs when the scene gives
        no "name" (default: "scene")."""
        scene = cls._from_text(text, JSON_FILE, keep_text=False)
        if name is not None and "name" not in scene._data:
            scene["name"] = name
        return scene

    @classmethod
    def from_dict(cls, data, name=None):
        """A scene from a dict of the scene file's schema (copied). `name` names the outputs when
        the dict gives no "name" (default: "scene")."""
        # Anything but a dict is refused by the constructor, before a copy is tried.
        scene = cls(copy.deepcopy(data) if isinstance(data, dict) else data, DICT_FILE)
        if name is not None and "name" not in scene._data:
            scene["name"] = name
        scene.check()
        return scene

    @classmethod
    def _from_text(cls, text, file, keep_text):
        problem = _hostsim.check_scene(file, text)
        if problem:
            raise SceneError(problem, file)
        data = json.loads(text.decode("utf-8") if isinstance(text, bytes) else text)
        # Text that names its outputs runs as it is; otherwise the name is added to it.
        keep = keep_text or (isinstance(data, dict) and "name" in data)
        return cls(data, file, text if keep else None)

    # ---- reading and changing it

    def __getitem__(self, path):
        """A copy of the value at `path`; a list of them for a path with * ? [ ]."""
        places = _resolve(self._data, path)
        values = [copy.deepcopy(c[k]) for c, k in places]
        return values if _is_pattern(path) else values[0]

    def __setitem__(self, path, value):
        """Sets the value at `path` (every entry a pattern names); a missing field of an object
        is made, and so are missing objects on the way."""
        places = _resolve(self._data, path, make=True)
        self._text = None
        for container, key in places:
            container[key] = copy.deepcopy(value)

    def __delitem__(self, path):
        places = _resolve(self._data, path)
        self._text = None
        # Later list entries first, so that the earlier indices still hold.
        for container, key in sorted(places, key=lambda p: p[1] if isinstance(p[1], int) else 0,
                                     reverse=True):
            del container[key]

    def __contains__(self, path):
        try:
            _resolve(self._data, path)
            return True
        except PathError:
            return False

    def get(self, path, default=None):
        """The value at `path`, or `default` when the path names nothing."""
        try:
            return self[path]
        except PathError:
            return default

    def to_dict(self):
        """A copy of the scene as a dict."""
        return copy.deepcopy(self._data)

    def to_json(self):
        """The scene's text as it is run: a file's own while unchanged."""
        text = self._run_text()[1]
        return text.decode("utf-8") if isinstance(text, bytes) else text

    def copy(self):
        """An independent copy (changing it leaves this scene as it is)."""
        return Scene(copy.deepcopy(self._data), self.file, self._text)

    @property
    def name(self):
        """The outputs' name: the scene's "name", else the file's name without its extension."""
        given = self._data.get("name")
        if isinstance(given, str):
            return given
        if self.file in (DICT_FILE, JSON_FILE):
            return DEFAULT_NAME
        base = os.path.basename(self.file.replace("\\", "/"))
        stem, dot, _ = base.rpartition(".")
        return (stem if dot and stem else base) or DEFAULT_NAME

    def __repr__(self):
        return f"<hostsim.Scene {self.name!r} from {self.file}>"

    # ---- checking, saving

    def _run_text(self):
        """(file, text) as the run reads it."""
        if self._text is None:
            data = self._data
            if self.file in (DICT_FILE, JSON_FILE) and "name" not in data:
                data = {"name": DEFAULT_NAME, **data}
            self._text = _dump(data, self.file)
        return self.file, self._text

    def check(self):
        """Raises SceneError when the scene does not read (its own checks; the behaviors' classes
        and parameters are checked when it is run or saved)."""
        file, text = self._run_text()
        problem = _hostsim.check_scene(file, text)
        if problem:
            raise SceneError(problem, file)

    def save(self, path, plugins=None):
        """Writes the scene in the saved form, as ``hostsim run --save`` does: every behavior's
        block as loaded, before any action, the actions kept."""
        file, text = self._run_text()
        code, message, saved = _hostsim.saved_text(file, text, _plugin_folder(plugins))
        if code != 0:
            # The module writes nothing here (the text is written below).
            _raise(code, message, file, outputs=False)
        _write_whole(os.fspath(path), saved)


def _write_whole(path, text):
    """Writes `text` to `path` in one piece: a temporary beside it, renamed over it."""
    folder = os.path.dirname(os.path.abspath(path))
    try:
        fd, temp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
    except OSError as e:
        raise OutputError(f"{path}: cannot write ({e.strerror})") from None
    try:
        with os.fdopen(fd, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        os.chmod(temp, 0o666 & ~_umask())
        os.replace(temp, path)
    except OSError as e:
        try:
            os.unlink(temp)
        except OSError:
            pass
        raise OutputError(f"{path}: cannot write ({e.strerror})") from None


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
