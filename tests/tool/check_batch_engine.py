#!/usr/bin/python3
"""Checks gdallib-info's shares on a real batch engine: Slurm, as a one-node cluster on this
machine.

    /usr/bin/python3 check_batch_engine.py PATH/TO/gdallib-info

Starts munged (with a key of its own), slurmctld and slurmd on free loopback ports with a
minimal slurm.conf, all in a temporary folder; submits a job array of 4 tasks of
`gdallib-info -r --jsonl --shard 4 --resume -o ...` over a collection of a few hundred rasters
made with osgeo.gdal; checks that the tasks' files are disjoint and together the lines of one
plain run; then kills a task in the middle with SIGKILL, submits it again, and checks that it
ends with the same lines. Stops every job and daemon it started, by process id. Needs root
(slurmd starts the tasks as their user) and Debian's slurmctld, slurmd, slurm-client and munge
(scripts/install-deps). Ends with "N passed, M failed".
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

import check_collections as cc
from check_shards import ShareChecks, input_hash

DAEMONS = {"munged": "/usr/sbin/munged", "slurmctld": "/usr/sbin/slurmctld", "slurmd": "/usr/sbin/slurmd"}
CLIENTS = ("sbatch", "squeue", "scontrol", "scancel", "sinfo")
TASKS = 4
KILLED = 2  # the task killed in the middle
WAIT = 120  # seconds for the cluster to come up and for a job to end

CONF = """ClusterName=gdallibtest
SlurmctldHost={host}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={dir}/munge/socket
StateSaveLocation={dir}/state
SlurmdSpoolDir={dir}/spool
SlurmctldPidFile={dir}/slurmctld.pid
SlurmdPidFile={dir}/slurmd.pid
SlurmctldLogFile={dir}/log/slurmctld.log
SlurmdLogFile={dir}/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MinJobAge=600
SlurmdParameters=config_overrides
NodeName=node0 NodeAddr=127.0.0.1 NodeHostname={host} CPUs={tasks} State=UNKNOWN
PartitionName=test Nodes=node0 Default=YES MaxTime=INFINITE State=UP
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds=WAIT):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"{what}: not within {seconds} s")


def make_archive(folder):
    """A few hundred small GeoTIFFs in three folders, some with an .aux.xml side file, and a
    netCDF of three sub-datasets (one input, several coverages)."""
    for d in range(3):
        os.makedirs(os.path.join(folder, f"zone-{d}"))
        for i in range(100):
            path = cc.make_tif(os.path.join(folder, f"zone-{d}", f"tile_{i:03d}.tif"), 8 + i % 7,
                               (32633, 4326, 3857)[i % 3])
            if i % 10 == 0:
                ds = cc.gdal.Open(path)
                ds.SetMetadataItem("NOTE", f"tile {i}", "PAMDOMAIN")
                ds = None
    cc.make_netcdf(os.path.join(folder, "zone-0", "vars.nc"))


class Slurm(ShareChecks):
    @classmethod
    def setUpClass(cls):
        missing = [p for p in DAEMONS.values() if not os.access(p, os.X_OK)]
        missing += [c for c in CLIENTS if shutil.which(c) is None]
        if missing:
            raise RuntimeError("Slurm or munge missing (scripts/install-deps installs them): " +
                               " ".join(missing))
        if os.geteuid() != 0:
            raise unittest.SkipTest("slurmd starts the tasks as their user: needs root")
        cls.dir = os.path.join(cc.WORK, "slurm")
        for sub in ("munge", "state", "spool", "log", "shares", "logs"):
            os.makedirs(os.path.join(cls.dir, sub))
        os.chmod(os.path.join(cls.dir, "munge"), 0o700)
        key = os.path.join(cls.dir, "munge", "key")
        with open(os.open(key, os.O_WRONLY | os.O_CREAT, 0o600), "wb") as f:
            f.write(os.urandom(1024))
        cls.conf = os.path.join(cls.dir, "slurm.conf")
        with open(cls.conf, "w") as f:
            f.write(CONF.format(host=socket.gethostname().split(".")[0], dir=cls.dir, tasks=TASKS,
                                ctld_port=free_port(), slurmd_port=free_port()))
        cls.env = {k: v for k, v in os.environ.items()
                   if k not in ("AWS_BATCH_JOB_ARRAY_INDEX", "JOB_COMPLETION_INDEX") and
                   not k.startswith("SLURM_")}
        cls.env["SLURM_CONF"] = cls.conf
        cls.daemons = []
        cls.jobs = []
        cls.addClassCleanup(cls.stop)
        munge = os.path.join(cls.dir, "munge")
        cls.start("munged", "-F", "-f", f"--socket={munge}/socket", f"--key-file={key}",
                  f"--pid-file={munge}/pid", f"--seed-file={munge}/seed",
                  f"--log-file={cls.dir}/log/munged.log")
        wait_for("munged's socket", lambda: os.path.exists(os.path.join(munge, "socket")))
        cls.start("slurmctld", "-D", "-f", cls.conf)
        cls.start("slurmd", "-D", "-N", "node0", "-f", cls.conf)
        wait_for("node0 idle", lambda: cls.client("sinfo", "-h", "-n", "node0", "-o", "%T",
                                                  check=False).strip() == "idle")

        cls.archive = os.path.join(cc.WORK, "archive")
        make_archive(cls.archive)
        cls.whole = cc.run_tool("--jsonl", "-r", cls.archive)
        cls.script = os.path.join(cls.dir, "describe.sh")
        with open(cls.script, "w") as f:
            f.write(f"""#!/bin/sh
# One task of the array: its share of the archive, into a file of its own; a task run again
# keeps what its earlier attempt wrote.
exec {cc.TOOL} -r --jsonl -j 2 --progress --shard {TASKS} --resume \\
  -o {cls.dir}/shares/share-$SLURM_ARRAY_TASK_ID.jsonl {cls.archive}
""")
        os.chmod(cls.script, 0o755)

    @classmethod
    def start(cls, name, *args):
        log = open(os.path.join(cls.dir, "log", name + ".out"), "wb")
        cls.daemons.append(subprocess.Popen([DAEMONS[name], *args], stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL, env=cls.env, start_new_session=True))
        log.close()

    @classmethod
    def client(cls, *args, check=True):
        proc = subprocess.run(args, capture_output=True, text=True, env=cls.env, timeout=60)
        if check and proc.returncode != 0:
            raise AssertionError(f"{' '.join(args)}: {proc.stderr}")
        return proc.stdout

    @classmethod
    def stop(cls):
        # The jobs first (their steps run outside the daemons' process groups), then the
        # daemons, newest first, each by its process id.
        for job in cls.jobs:
            cls.client("scancel", "--full", "--signal=KILL", job, check=False)
        try:
            wait_for("our jobs to end", lambda: not any(cls.active(job) for job in cls.jobs), 30)
        except AssertionError:
            pass
        # A job's step daemon (slurmstepd, forked by slurmd) reports to slurmd as it ends.
        try:
            wait_for("our job steps to end", lambda: not cls.steps(), 30)
        except AssertionError:
            pass
        for proc in reversed(cls.daemons):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        for pid in cls.steps():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    @classmethod
    def steps(cls):
        """The process ids of the step daemons of this cluster: slurmd passes its environment,
        and so this cluster's SLURM_CONF, on to them."""
        mark = f"SLURM_CONF={cls.conf}".encode()
        pids = []
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/comm", "rb") as f:
                    if f.read().strip() != b"slurmstepd":
                        continue
                with open(f"/proc/{entry}/environ", "rb") as f:
                    if mark in f.read().split(b"\0"):
                        pids.append(int(entry))
            except (OSError, ValueError):
                continue
        return pids

    @classmethod
    def active(cls, job):
        return cls.client("squeue", "-h", "-j", job, "-o", "%i", check=False).strip() != ""

    def submit(self, array, script):
        job = self.client("sbatch", "--parsable", f"--array={array}", "--chdir", self.dir,
                          "-o", f"{self.dir}/logs/%A_%a.out", "-e", f"{self.dir}/logs/%A_%a.err",
                          script).strip().split(";")[0]
        self.jobs.append(job)
        return job

    def tasks(self, job):
        """Each task of `job`: {index: (state, exit code)}, from slurmctld's records."""
        tasks = {}
        for line in self.client("scontrol", "-o", "show", "job", job).splitlines():
            fields = dict(re.findall(r"(\w+)=(\S*)", line))
            if "ArrayTaskId" in fields:
                tasks[int(fields["ArrayTaskId"])] = (fields["JobState"], fields["ExitCode"])
        return tasks

    def wait_job(self, job):
        wait_for(f"job {job} to end", lambda: not self.active(job))
        return self.tasks(job)

    def share(self, index):
        with open(os.path.join(self.dir, "shares", f"share-{index}.jsonl"), "rb") as f:
            return f.read()

    def log(self, job, index):
        with open(os.path.join(self.dir, "logs", f"{job}_{index}.err")) as f:
            return f.read()

    def test_1_array_job_shares_are_disjoint_and_together_one_run(self):
        rc, whole, err = self.whole
        self.assertEqual(rc, 0, err)
        self.assertEqual(len(cc.lines_of(whole)), 301)
        job = self.submit(f"0-{TASKS - 1}", self.script)
        tasks = self.wait_job(job)
        self.assertEqual(tasks, {i: ("COMPLETED", "0:0") for i in range(TASKS)},
                         [self.log(job, i) for i in range(TASKS)])
        self.assertShares(whole, [self.share(i) for i in range(TASKS)], TASKS)
        # Every task listed the whole archive, side files included, and left the others' files.
        found = [os.path.join(root, n) for root, _, names in os.walk(self.archive) for n in names]
        for i in range(TASKS):
            with self.subTest(task=i):
                others = sum(1 for path in found if input_hash(path) % TASKS != i)
                self.assertIn(f" {others} in other shares, ", self.log(job, i))
        type(self).shares = [self.share(i) for i in range(TASKS)]

    def test_2_task_killed_midway_and_run_again_ends_with_the_same_lines(self):
        if not hasattr(self, "shares"):
            self.skipTest("needs the array job's files")
        expected = self.shares[KILLED]
        target = os.path.join(self.dir, "shares", f"share-{KILLED}.jsonl")
        os.remove(target)
        # The first attempt reads the archive's list from a pipe that the test feeds by half:
        # it stays in the middle of its share until it is killed.
        fifo = os.path.join(self.dir, "inputs.fifo")
        os.mkfifo(fifo)
        first = os.path.join(self.dir, "first-attempt.sh")
        with open(first, "w") as f:
            f.write(f"#!/bin/sh\nexec {cc.TOOL} --jsonl -j 2 --shard {TASKS} --resume -o {target} "
                    f"--files-from {fifo}\n")
        os.chmod(first, 0o755)
        inputs = [e["input"] for e in cc.lines_of(self.whole[1])]
        job = self.submit(str(KILLED), first)
        writer = wait_for("the task to open its list", lambda: self.open_writer(fifo))
        try:
            half = inputs[: len(inputs) // 2]
            os.write(writer, ("\n".join(half) + "\n").encode())
            mine = [i for i in half if input_hash(i) % TASKS == KILLED]
            wait_for("the task's first half", lambda: os.path.exists(target) and
                     open(target, "rb").read().count(b"\n") == len(mine))
            self.client("scancel", "--full", "--signal=KILL", job)
            tasks = self.wait_job(job)
        finally:
            try:
                os.close(writer)
            except OSError:
                pass
        self.assertNotEqual(tasks[KILLED][0], "COMPLETED", tasks)
        kept = open(target, "rb").read()
        self.assertTrue(0 < kept.count(b"\n") < expected.count(b"\n"))
        self.assertTrue(expected.startswith(kept))
        # Run again as the engine would: the array's own command for that index.
        job = self.submit(str(KILLED), self.script)
        self.assertEqual(self.wait_job(job), {KILLED: ("COMPLETED", "0:0")}, self.log(job, KILLED))
        self.assertEqual(self.share(KILLED), expected)
        resumed = kept.count(b"\n")
        self.assertIn(f" {resumed} already in the output (0 failed), ", self.log(job, KILLED))

    @staticmethod
    def open_writer(fifo):
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # no reader yet
            return None


def main():
    return cc.run_cases("check_batch_engine.py", (Slurm,))


if __name__ == "__main__":
    sys.exit(main())
