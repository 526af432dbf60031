"""What the benchmark scripts share: whole processes timed from outside,
alone or in pairs beside another program, their peak memory, and the
archives zelpine_repack_bench_archive makes."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command):
    """Wall and CPU (user + system) seconds of one whole process."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    error = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    process.stderr.close()
    if status != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(command), status, error.decode(errors="replace")))
    return wall, usage.ru_utime + usage.ru_stime


def timed_with_peak(command, cwd=None):
    """Wall seconds and peak RSS (KiB) of one whole process. The peak comes
    from GNU time, which starts the program from a process of its own: a
    child started from this script would count this script's memory too."""
    with tempfile.NamedTemporaryFile() as peak, tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        result = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command, cwd=cwd,
                                stdout=subprocess.DEVNULL, stderr=errors)
        elapsed = time.perf_counter() - start
        if result.returncode != 0:
            errors.seek(0)
            sys.exit("%s failed (%d): %s" % (command[0], result.returncode, errors.read().decode(errors="replace")))
        return elapsed, int(open(peak.name).read().split()[-1])


def paired(ours, theirs, rounds, before=lambda: None):
    """Runs both commands in pairs, one right after the other, which one
    first alternating; `before` runs ahead of every run, untimed. A first
    pair fills the page cache and is not counted. Medians of each program's
    wall and CPU seconds, the median of the pairs' ratios and each ratio."""
    runs = {"ours": [], "theirs": []}
    for number in range(rounds + 1):
        order = [("ours", ours), ("theirs", theirs)]
        if number % 2:
            order.reverse()
        got = {}
        for what, command in order:
            before()
            got[what] = timed(command)
        if number > 0:
            for what in got:
                runs[what].append(got[what])
    before()
    ratios = [o[0] / t[0] for o, t in zip(runs["ours"], runs["theirs"])]
    return {
        "ours": statistics.median(r[0] for r in runs["ours"]),
        "theirs": statistics.median(r[0] for r in runs["theirs"]),
        "ours_cpu": statistics.median(r[1] for r in runs["ours"]),
        "theirs_cpu": statistics.median(r[1] for r in runs["theirs"]),
        "ratio": statistics.median(ratios),
        "ratios": ratios,
    }


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def make_archive(build, archive, kind, count, extra):
    """zelpine_repack_bench_archive ARCHIVE KIND COUNT EXTRA of the build."""
    subprocess.run([os.path.join(build, "bench", "zelpine_repack_bench_archive"), archive, kind, str(count),
                    str(extra)], check=True)
