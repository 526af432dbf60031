"""What the packer's test scripts share: the programs, the checks and the
walk over a folder's files of end_to_end.py, and the main() that runs one
step of a script in a working folder of its own.

A script's command line is

    SCRIPT.py [STEP] --bin DIR [--runner WINE_RUN] --work DIR [OPTIONS]

With --runner the programs are NAME.exe run through that script. The step
works in a new folder inside --work, kept when a check fails (its path is
said) and removed when every check passes.
"""

import argparse
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "end_to_end"))
# The runs (under Wine too), the checks and the file helpers, for the scripts to import from here.
from end_to_end import Checks, Tools, all_files, files_of, read, write  # noqa: E402,F401


def run_script(steps, options=(), prefix=None):
    """Parses the command line and runs one step as step(tools, work, checks,
    **options): steps maps each STEP to its function, or is the one function
    of a script that takes no STEP. options: further --NAME options, each
    handed to the step by NAME when given. The exit status: 0 when every
    check passed."""
    parser = argparse.ArgumentParser()
    if isinstance(steps, dict):
        parser.add_argument("what", choices=list(steps))
    parser.add_argument("--bin", required=True)
    parser.add_argument("--runner")
    parser.add_argument("--work", required=True)
    for option in options:
        parser.add_argument("--" + option)
    arguments = parser.parse_args()
    step = steps[arguments.what] if isinstance(steps, dict) else steps
    os.makedirs(arguments.work, exist_ok=True)
    work = tempfile.mkdtemp(prefix=(prefix or arguments.what) + "-", dir=arguments.work)
    tools = Tools(os.path.abspath(arguments.bin), arguments.runner and os.path.abspath(arguments.runner))
    checks = Checks()
    given = {option: getattr(arguments, option) for option in options if getattr(arguments, option) is not None}
    step(tools, work, checks, **given)
    print("%d passed, %d failed" % (checks.passed, len(checks.failures)))
    if checks.failures:
        print("work kept in " + work, file=sys.stderr)
        return 1
    shutil.rmtree(work)
    return 0
