"""python3 -m hostsim sweep ...: the sweep command."""
import sys

from ._cli import main

sys.exit(main())
