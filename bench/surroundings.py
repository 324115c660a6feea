"""What a benchmark may run beside the commands it times: another process that writes to the same
disk, and a memory cgroup (cgroup v1, as these machines have) whose limit the page cache of the
timed commands must keep to. Both are made and removed by the benchmark itself.

    with concurrent_writer(directory): ...    dd of flushed 8 GiB files in a loop, stopped after
    with memory_cgroup(limit_bytes) as wrap:   wrap(command) runs command inside the cgroup
"""

import contextlib
import os
import signal
import subprocess
import time

CGROUP_ROOT = "/sys/fs/cgroup/memory"


@contextlib.contextmanager
def concurrent_writer(directory):
    """Another writer on the disk of directory while the block runs: `dd if=/dev/zero of=F bs=1M
    count=8192 conv=fdatasync` again and again. Its process group is stopped and F removed after."""
    target = os.path.join(directory, "writer.dd")
    loop = ("while :; do dd if=/dev/zero of=%s bs=1M count=8192 conv=fdatasync status=none; "
            "done" % target)
    writer = subprocess.Popen(["sh", "-c", loop], start_new_session=True)
    time.sleep(2)  # the writer has filled the dirty pages that it may
    try:
        yield
    finally:
        os.killpg(writer.pid, signal.SIGTERM)
        writer.wait()
        if os.path.exists(target):
            os.remove(target)


@contextlib.contextmanager
def memory_cgroup(limit_bytes):
    """A memory cgroup of limit_bytes for the commands of the block (root only); yields the
    function that wraps a command list so that it runs inside. The cgroup is removed after."""
    if not os.path.isdir(CGROUP_ROOT) or not os.access(CGROUP_ROOT, os.W_OK):
        raise SystemExit("no writable cgroup v1 memory hierarchy at %s (root needed)" % CGROUP_ROOT)
    group = os.path.join(CGROUP_ROOT, "kalmur-bench-%d" % os.getpid())
    os.mkdir(group)
    try:
        with open(os.path.join(group, "memory.limit_in_bytes"), "w") as limit:
            limit.write(str(limit_bytes))
        procs = os.path.join(group, "cgroup.procs")

        def wrap(command):
            return ["sh", "-c", 'echo $$ > "$0" && exec "$@"', procs] + command

        yield wrap
    finally:
        # The group's page cache is charged to it still; emptying it lets the group go.
        with contextlib.suppress(OSError):
            with open(os.path.join(group, "memory.force_empty"), "w") as force:
                force.write("0")
        for _ in range(50):
            try:
                os.rmdir(group)
                break
            except OSError:
                time.sleep(0.1)
