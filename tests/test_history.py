"""The results history on a SQLite file and on a real PostgreSQL server: the same tests
run against both."""

import datetime
import json
import os
import sqlite3
import subprocess
import sys

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from korvo import results
from korvo.reporter import campaign, history
from korvo.reporter.cli import main
from korvo.reporter.history import queries, schema

from support import postgres
from support.profiles import examples

IN_CI = os.environ.get("CI", "").lower() == "true"
DAY = datetime.timedelta(days=1)
T0 = datetime.datetime(2026, 11, 1, 2, 0, 0)


@pytest.fixture(scope="session")
def pg_server():
    try:
        import psycopg  # noqa: F401

        server = postgres.Server()
    except (ImportError, RuntimeError) as exc:
        if IN_CI:
            pytest.fail("the PostgreSQL tests need a server: %s" % exc)
        pytest.skip("no PostgreSQL here: %s" % exc)
    yield server
    server.stop()


@pytest.fixture(params=["sqlite", "postgresql"])
def db(request, tmp_path):
    if request.param == "sqlite":
        return "sqlite:///" + str(tmp_path / "history.db")
    return request.getfixturevalue("pg_server").new_database()


def make_job(path, start, outcomes, *, campaign_id="nightly", jobfile="nightly.py",
             runtimes=None, reasons=None, monkeypatch=None):
    """Writes results.json of a job that started at `start`, with one task (script s.py)
    whose testcases end with `outcomes` ({id: result name}); returns the path."""
    now = [start]

    def tick():
        now[0] += datetime.timedelta(seconds=1)
        return now[0]

    saved = campaign.get_time
    campaign.get_time = tick
    try:
        root = campaign.Campaign(id=campaign_id, seq_num=0)
        root.start(jobfile=jobfile, host="lab-1")
        task = root.add_task(id="t1", seq_num=1)
        task.start(testscript="s.py")
        for seq, (name, result) in enumerate(outcomes.items(), 1):
            tc = task.add_section(id=name, seq_num=seq, type="Testcase")
            tc.start()
            value = getattr(results, result.capitalize())
            reason = (reasons or {}).get(name)
            tc.stop(result=value.clone(reason=reason) if reason else value)
            if runtimes and name in runtimes:
                tc.runtime = runtimes[name]
        task.stop()
        root.stop(num_tasks=1)
    finally:
        campaign.get_time = saved
    os.makedirs(os.path.dirname(path), exist_ok=True)
    root.write_json(path)
    return path


def run_cli(*args):
    out, err = _Buffer(), _Buffer()
    code = main(list(args), out=out, err=err)
    return code, out.text, err.text


class _Buffer:
    def __init__(self):
        self.text = ""

    def write(self, s):
        self.text += s


def series(tmp_path, db, table):
    """Adds one job per row of `table` (a list of {testcase: result}), a day apart."""
    paths = [make_job(str(tmp_path / ("job%02d" % i) / "results.json"), T0 + i * DAY, row)
             for i, row in enumerate(table)]
    code, out, err = run_cli("history", "add", *paths, "--db", db)
    assert code == 0, err
    return paths


class TestAdding:
    def test_a_job_is_stored_once_and_a_rerun_replaces_it(self, tmp_path, db):
        path = make_job(str(tmp_path / "a" / "results.json"), T0,
                        {"tc1": "passed", "tc2": "failed"}, reasons={"tc2": "boom\nmore"})
        with history.open_store(db) as store:
            history.add_files(store, [path])
            history.add_files(store, [path])
            stored = queries.jobs(store)
            assert [(j.campaign, j.runs, j.result) for j in stored] == [("nightly", 2, "failed")]
            outcome = queries.show(store, queries.find_testcase(store, "s.py::tc2")[0][0])
            assert [(o.result, o.reason) for o in outcome] == [("failed", "boom")]
            # a merged rerun: same job, tc2 passes now and remembers it was failed
            from korvo.reporter import load, merge
            rerun = make_job(str(tmp_path / "b" / "results.json"), T0 + DAY, {"tc2": "passed"})
            merged = merge(load(path), load(rerun))
            merged_path = str(tmp_path / "merged.json")
            merged.write_json(merged_path)
            history.add_files(store, [merged_path])
            stored = queries.jobs(store)
            assert [(j.campaign, j.result) for j in stored] == [("nightly", "passed")]
            shown = queries.show(store, queries.find_testcase(store, "s.py::tc2")[0][0])
            assert [(o.result, o.rerun) for o in shown] == [("passed", True)]
            # a rerun that replaced a failure is a flip
            assert [f.path for f in queries.flaky(store)] == ["tc2"]

    def test_a_damaged_file_adds_nothing(self, tmp_path, db):
        good = make_job(str(tmp_path / "a" / "results.json"), T0, {"tc1": "passed"})
        bad = tmp_path / "bad.json"
        bad.write_text('{"version": "3.0", "report": {"type": "Campaign", "tasks": 7}}')
        code, out, err = run_cli("history", "add", good, str(bad), "--db", db)
        assert code == 2 and out == "" and len(err.splitlines()) == 1, (code, out, err)
        with history.open_store(db) as store:
            assert queries.jobs(store) == []

    def test_a_journal_of_a_job_that_never_ended_is_incomplete(self, tmp_path, db):
        from korvo.reporter import journal

        path = str(tmp_path / "journal.jsonl")
        root = campaign.Campaign(id="killed", seq_num=0)
        with journal.attach(root, path):
            root.start(jobfile="j.py")
            task = root.add_task(id="t1", seq_num=1)
            task.start(testscript="s.py")
            tc = task.add_section(id="tc1", seq_num=1, type="Testcase")
            tc.start()
        code, out, err = run_cli("history", "add", path, "--db", db)
        assert code == 0, err
        assert "incomplete" in out
        code, out, err = run_cli("history", "jobs", "--db", db)
        assert "(incomplete)" in out and "aborted" in out


class TestQuestions:
    TABLE = [
        {"tc1": "passed", "tc2": "passed", "tc3": "failed", "tc4": "passed"},
        {"tc1": "failed", "tc2": "passed", "tc3": "failed", "tc4": "passed"},
        {"tc1": "passed", "tc2": "skipped", "tc3": "failed", "tc4": "passed"},
        {"tc1": "failed", "tc2": "failed", "tc3": "failed", "tc5": "passed"},
    ]

    def test_diff_of_the_last_two_jobs(self, tmp_path, db):
        series(tmp_path, db, self.TABLE)
        code, out, err = run_cli("history", "diff", "--db", db)
        assert code == 0, err
        sections = {}
        current = None
        for line in out.splitlines()[1:]:
            if not line.startswith("  "):
                current, count = line.rsplit(": ", 1)
                sections[current] = []
            else:
                sections[current].append(line.split()[0])
        assert sections["new failures"] == ["s.py::tc1", "s.py::tc2"]
        assert sections["still failing"] == ["s.py::tc3"]
        assert sections["fixed"] == []
        assert sections["new testcases"] == ["s.py::tc5"]
        assert sections["removed testcases"] == ["s.py::tc4"]
        # tc3 has failed since the first job
        with history.open_store(db) as store:
            old, new = queries.last_two(store)
            d = queries.diff(store, old, new)
            stored = queries.jobs(store)
            assert d.still_failing[0].failing_since[0] == stored[0].id
        # one job named: against the one before it in its series; both named: those two
        for args in ([str(stored[-1].id)], [str(stored[-2].id), str(stored[-1].id)]):
            assert run_cli("history", "diff", *args, "--db", db) == (0, out, "")
        code, _, err = run_cli("history", "diff", str(stored[0].id), "--db", db)
        assert code == 2 and "no earlier job" in err

    def test_flaky_ranks_by_flip_rate_and_skips_do_not_flip(self, tmp_path, db):
        series(tmp_path, db, self.TABLE)
        code, out, err = run_cli("history", "flaky", "--db", db)
        assert code == 0, err
        rows = [line.split() for line in out.splitlines()[1:]]
        # tc1 flipped 3 times in 3 steps; tc2 once in 2 steps (its skip does not count)
        assert [r[-1] for r in rows] == ["s.py::tc1", "s.py::tc2"]
        assert rows[0][:3] == ["100%", "3", "4"] and rows[1][:3] == ["50%", "1", "3"]
        # in the last two jobs tc2 was skipped, then failed: no flip
        code, out, err = run_cli("history", "flaky", "--last", "2", "--db", db)
        assert [line.split()[-1] for line in out.splitlines()[1:]] == ["s.py::tc1"]

    def test_show_lists_newest_first_with_reasons(self, tmp_path, db):
        paths = [make_job(str(tmp_path / str(i) / "results.json"), T0 + i * DAY,
                          {"tc1": r}, reasons={"tc1": "why %d" % i} if r == "failed" else None)
                 for i, r in enumerate(["passed", "failed", "failed"])]
        run_cli("history", "add", *paths, "--db", db)
        code, out, err = run_cli("history", "show", "tc1", "--last", "2", "--db", db)
        assert code == 0, err
        lines = out.splitlines()
        assert lines[0] == "s.py::tc1, last 2 outcomes"
        assert "why 2" in lines[1] and "why 1" in lines[2]

    def test_slower_testcases(self, tmp_path, db):
        old = make_job(str(tmp_path / "a" / "results.json"), T0, {"tc1": "passed", "tc2": "passed"},
                       runtimes={"tc1": 1.0, "tc2": 0.3})
        new = make_job(str(tmp_path / "b" / "results.json"), T0 + DAY, {"tc1": "passed", "tc2": "passed"},
                       runtimes={"tc1": 2.5, "tc2": 0.9})  # tc2 is 3x slower but by 0.6 s only
        run_cli("history", "add", old, new, "--db", db)
        with history.open_store(db) as store:
            d = queries.diff(store, *queries.last_two(store))
            assert [(c.path, c.old_ms, c.new_ms) for c in d.slower] == [("tc1", 1000, 2500)]

    def test_judging_a_job_against_the_series_before_it(self, tmp_path, db):
        paths = series(tmp_path, db, self.TABLE[:3])
        last = make_job(str(tmp_path / "last" / "results.json"), T0 + 3 * DAY, self.TABLE[3])
        with history.open_store(db) as store:
            job = history.read_job(last)
            verdict = queries.judge(store, job)
            # tc1 flipped before: known flaky; tc3 failed last time; tc2 passed, then skipped
            assert verdict.known_flaky == [("s.py", "tc1")]
            assert verdict.still_failing == [("s.py", "tc3")]
            assert verdict.new == [("s.py", "tc2")]
            store.add(job)  # stored or not, the same verdict
            again = queries.judge(store, job)
            assert (again.new, again.still_failing, again.known_flaky) == (
                verdict.new, verdict.still_failing, verdict.known_flaky)
        assert paths


class TestStore:
    @pytest.mark.parametrize("version", range(1, schema.VERSION))
    def test_a_store_of_an_older_schema_is_upgraded(self, db, version):
        """Three jobs stored by an older version: tc1 fails in each, tc2 flips."""
        if db.startswith("sqlite:///"):
            conn = sqlite3.connect(db[len("sqlite:///"):], isolation_level=None)
        else:
            import psycopg

            conn = psycopg.connect(db, autocommit=True)
        for statement in schema.tables("sqlite" if db.startswith("sqlite") else "postgresql",
                                       version=version):
            conn.execute(statement)
        conn.execute("INSERT INTO meta VALUES ('schema_version', '%d')" % version)
        conn.execute("INSERT INTO series (name) VALUES ('n')")
        conn.execute("INSERT INTO texts (text) VALUES ('passed'), ('failed'), ('boom')")
        conn.execute("INSERT INTO testcases (script, path, kind) VALUES"
                     " ('s.py', 'tc1', 'Testcase'), ('s.py', 'tc2', 'Testcase')")
        times = "start_s, runtime_s" if version == 1 else "start_ms, runtime_ms"
        for k in range(3):
            conn.execute("INSERT INTO jobs (series_id, campaign, start_us, stop_us, runtime, result,"
                         " counts, tasks_declared, tasks_ran, complete, source, files, added_us)"
                         " VALUES (1, 'old', %d, NULL, 1.0, 'failed', '{}', 1, 1, 1, 'f', 'd', 0)"
                         % ((k + 1) * 86400 * 10**6))
            start, runtime = (0.25, 1.5) if version == 1 else (250, 1500)
            conn.execute("INSERT INTO runs (testcase_id, job_id, outcome, rerun, result_id, %s,"
                         " reason_id) VALUES (1, %d, 2, 0, 2, %s, %s, 3), (2, %d, %d, 0, %d, NULL, NULL,"
                         " NULL)" % (times, k + 1, start, runtime, k + 1, 2 * (k % 2), 1 + k % 2))
        conn.close()
        with history.open_store(db) as store:
            assert store.query("SELECT value FROM meta") == [(str(schema.VERSION),)]
            assert store.query("SELECT job_id, start_ms, runtime_ms FROM runs WHERE testcase_id = 1"
                               " ORDER BY job_id") == [(k, 250, 1500) for k in (1, 2, 3)]
            shown = queries.show(store, 1)
            assert [(o.job_id, o.result, o.reason) for o in shown] == [(k, "failed", "boom") for k in (3, 2, 1)]
            d = queries.diff(store, 2, 3)
            assert [(c.path, c.failing_since[0]) for c in d.still_failing] == [("tc1", 1)]
            assert [c.path for c in d.fixed] == ["tc2"]
            assert [(f.path, f.flips) for f in queries.flaky(store)] == [("tc2", 2)]
            # and it takes new jobs
            store.add(job_of("n", 3, {"tc1": "p", "tc3": "f"}))
            assert [j.runs for j in queries.jobs(store)] == [2, 2, 2, 2]
        with history.open_store(db) as store:  # opened again: nothing left to upgrade
            assert store.query("SELECT COUNT(*) FROM runs") == [(8,)]

    def test_a_store_of_a_newer_schema_is_refused(self, tmp_path, db):
        with history.open_store(db) as store:
            store.execute("UPDATE meta SET value = '99' WHERE key = 'schema_version'")
        code, out, err = run_cli("history", "jobs", "--db", db)
        assert code == 2 and "newer" in err and len(err.splitlines()) == 1

    def test_passwords_are_never_shown(self, tmp_path):
        url = "postgresql://ci:s3cr3t-pw@127.0.0.1:1/korvo"
        for args in (["history", "jobs", "--db", url],
                     ["history", "jobs", "--db", url, "--no-such-option"],
                     ["history", "jobs", "--db", "mysql://ci:s3cr3t-pw@h/db"]):
            code, out, err = run_cli(*args)
            assert code == 2 and "s3cr3t-pw" not in out + err and err.count("\n") == 1, err

    def test_eight_processes_add_eight_jobs_at_once(self, tmp_path, db):
        paths = [make_job(str(tmp_path / str(i) / "results.json"), T0 + i * DAY,
                          {"tc%d" % k: "passed" for k in range(50)}, campaign_id="job%d" % i)
                 for i in range(8)]
        children = [subprocess.Popen([sys.executable, "-m", "korvo.reporter", "history", "add",
                                      p, "--db", db], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True) for p in paths]
        for child in children:
            out, err = child.communicate(timeout=120)
            assert child.returncode == 0 and "locked" not in err, err
        with history.open_store(db) as store:
            stored = queries.jobs(store)
            assert sorted(j.campaign for j in stored) == ["job%d" % i for i in range(8)]
            assert all(j.runs == 50 for j in stored)


class TestReportPage:
    def test_strips_badges_and_trends(self, tmp_path):
        from korvo.reporter import load
        from korvo.reporter.history.page_data import read_history
        from korvo.reporter.html import write_html

        from test_html_browser import _browser, wait

        db = "sqlite:///" + str(tmp_path / "h.db")
        series(tmp_path, db, TestQuestions.TABLE[:3])
        last = make_job(str(tmp_path / "last" / "results.json"), T0 + 3 * DAY,
                        TestQuestions.TABLE[3])
        root = load(last)
        data = json.loads(read_history(db, root))
        assert data["cases"]["s.py::tc1"] == {"strip": "pfpf", "badge": "flaky"}
        assert data["cases"]["s.py::tc2"] == {"strip": "ppsf", "badge": "new failure"}
        assert data["cases"]["s.py::tc3"] == {"strip": "ffff"}
        assert data["cases"]["s.py::tc5"] == {"strip": "p"}
        assert [t["campaign"] for t in data["trends"]] == ["nightly"] * 3  # this job is not stored
        page = tmp_path / "report.html"
        write_html(root, str(page), history=read_history(db, root))
        driver = _browser()
        try:
            driver.get(page.as_uri())
            wait(driver, lambda: driver.execute_script("return document.body.dataset.ready") == "all")
            rows = driver.execute_script("""
                return Array.from(document.querySelectorAll('#tree .row'))
                  .filter(r => r.style.display !== 'none')
                  .map(r => [r.querySelector('.rid').textContent,
                             r.querySelectorAll('.rhistory .tick').length,
                             (r.querySelector('.hbadge') || {}).textContent || '']);""")
            by_id = {r[0]: r[1:] for r in rows}
            assert by_id["tc1"] == [4, "flaky"] and by_id["tc2"] == [4, "new failure"]
            assert by_id["tc3"] == [4, ""]
            assert driver.find_element("id", "trends").is_displayed()
            assert len(driver.find_elements("css selector", "#trend-charts svg")) == 3
        finally:
            driver.quit()


def test_demo_series_gives_the_history_something_to_show(tmp_path):
    out = tmp_path / "series"
    code, text, err = run_cli("demo", str(out), "--series", "8", "--tasks", "3", "--testcases", "10",
                              "--sections", "1", "--steps", "1", "--fail-rate", "0.4")
    assert code == 0, err
    paths = sorted(str(p) for p in out.glob("job*/results.json"))
    assert len(paths) == 8
    db = "sqlite:///" + str(tmp_path / "h.db")
    assert run_cli("history", "add", *paths, "--db", db)[0] == 0
    with history.open_store(db) as store:
        # failures persist from job to job, and a few testcases flip
        d = queries.diff(store, *queries.last_two(store))
        assert d.still_failing and all(c.failing_since for c in d.still_failing)
        assert queries.flaky(store, last=8)


# ---- answers on long series, against the rules written out plainly --------------------------

def job_of(name, k, row, reruns=()):
    """The rows of job `k` of series `name` whose testcases end with `row` ({testcase:
    "p"|"s"|"f"}), a day after job k - 1; `reruns` holds (job index, testcase) pairs that
    a merged rerun replaced."""
    from korvo.reporter.history.rows import JobRows, Run

    job = JobRows(campaign="%s-%03d" % (name, k), series=name, start_us=(k + 1) * 86400 * 10**6,
                  stop_us=None, runtime=None, result="", counts={}, tasks_declared=1, tasks_ran=1,
                  complete=True, source="s", files="f")
    job.runs = [Run(script="s.py", path=case, kind="Testcase", result="r", outcome="psf".index(letter),
                    rerun=(k, case) in reruns, start_ms=0, runtime_ms=10,
                    reason="why" if letter == "f" else "")
                for case, letter in row.items()]
    return job


def add_series(store, table, name="long", reruns=()):
    for k, row in enumerate(table):
        store.add(job_of(name, k, row, reruns))


def expected_flaky(table, reruns=(), first=0):
    """{testcase: (runs, passed, failed, flips)} of those that flipped in `table` (whose
    first row is job `first`)."""
    out = {}
    for case in sorted({c for row in table for c in row}):
        seen = [(first + k, row[case]) for k, row in enumerate(table) if row.get(case, "s") != "s"]
        flips = sum(a[1] != b[1] for a, b in zip(seen, seen[1:]))
        flips += sum((k, case) in reruns for k, _ in seen)
        if flips:
            out[case] = (len(seen), sum(v == "p" for _, v in seen), sum(v == "f" for _, v in seen), flips)
    return out


def expected_since(table, case):
    """Index of the first job of `case`'s current run of failures in `table`, or None."""
    first = None
    for k in range(len(table) - 1, -1, -1):
        letter = table[k].get(case, "s")
        if letter == "f":
            first = k
        elif letter == "p":
            break
    return first


def expected_judgement(table, new_row, window=20, reruns=()):
    """{"new", "still", "flaky"}: the failures of `new_row` after the jobs of `table`."""
    flaky = expected_flaky(table[-window:], reruns, first=max(0, len(table) - window))
    out = {"new": [], "still": [], "flaky": []}
    for case, letter in new_row.items():
        if letter != "f":
            continue
        before = [row[case] for row in table if row.get(case, "s") != "s"]
        kind = "flaky" if case in flaky else "still" if before and before[-1] == "f" else "new"
        out[kind].append(case)
    return {kind: sorted(cases) for kind, cases in out.items()}


def judged(verdict):
    return {"new": sorted(p for _, p in verdict.new),
            "still": sorted(p for _, p in verdict.still_failing),
            "flaky": sorted(p for _, p in verdict.known_flaky)}


def long_table(length, seed):
    """A series with a failure older than the whole first batch of a walk, one that
    persists through every job, one whose last outcome lies behind a long stretch of
    skips, testcases that come and go, and flaky ones."""
    import random

    rng = random.Random(seed)
    table = []
    for k in range(length):
        row = {"always": "f",
               "long": "p" if k < 3 else "f",
               "quiet": "f" if k == 0 else "s",
               "flaky": rng.choice("pf"),
               "rare": "f" if rng.random() < 0.05 else rng.choice("pps")}
        if k % 3:
            row["sometimes"] = rng.choice("pfs")
        table.append(row)
    return table


class TestAnswersOnLongSeries:
    """The questions read a job's runs in stretches and walk back through a series in
    batches; their answers are those of the rules, however far back they lie."""

    def test_failing_since_judgement_and_flaky_on_both_backends(self, db):
        table = long_table(230, seed=5)
        new_row = {"always": "f", "long": "f", "quiet": "f", "flaky": "f", "rare": "f",
                   "sometimes": "f", "brand-new": "f", "passing": "p"}
        with history.open_store(db) as store:
            add_series(store, table)
            ids = [j.id for j in queries.jobs(store, "long", last=10**6)]
            d = queries.diff(store, ids[-2], ids[-1])
            since = {c.path: ids.index(c.failing_since[0]) for c in d.still_failing}
            assert since == {c: expected_since(table, c) for c in since}
            assert since["always"] == 0  # more than 200 jobs back
            # the one-testcase form agrees
            case_id = queries.find_testcase(store, "s.py::long")[0][0]
            series_id = queries.series_of_job(store, ids[-1])[0]
            assert queries.failing_since(store, case_id, series_id, ids[-1])[0] == ids[3]

            for last in (5, 20, 100):
                got = {f.path: (f.runs, f.passed, f.failed, f.flips)
                       for f in queries.flaky(store, "long", last=last)}
                assert got == expected_flaky(table[-last:]), last

            job = job_of("long", len(table), new_row)
            verdict = queries.judge(store, job)
            want = expected_judgement(table, new_row)
            assert judged(verdict) == want
            assert "quiet" in want["still"] and "brand-new" in want["new"] and want["flaky"]
            assert verdict.earlier_jobs == 20
            store.add(job)  # stored or not, the same verdict
            again = queries.judge(store, job)
            assert (again.new, again.still_failing, again.known_flaky) == (
                verdict.new, verdict.still_failing, verdict.known_flaky)

    @given(st.lists(st.dictionaries(st.sampled_from("abcd"), st.sampled_from("psf"), max_size=4),
                    min_size=1, max_size=40),
           st.dictionaries(st.sampled_from("abce"), st.sampled_from("psf"), max_size=4),
           st.sets(st.tuples(st.integers(0, 39), st.sampled_from("abcd")), max_size=3),
           st.integers(1, 45))
    @settings(max_examples=examples(0.5))
    def test_the_rules_hold_on_any_series(self, table, new_row, reruns, window):
        reruns = {(k, c) for k, c in reruns if k < len(table) and table[k].get(c, "s") != "s"}
        with history.open_store("sqlite:///:memory:") as store:
            add_series(store, table, "x", reruns)
            got = {f.path: (f.runs, f.passed, f.failed, f.flips)
                   for f in queries.flaky(store, "x", last=window)}
            assert got == expected_flaky(table[-window:], reruns, first=max(0, len(table) - window))
            verdict = queries.judge(store, job_of("x", len(table), new_row), flaky_window=window)
            assert judged(verdict) == expected_judgement(table, new_row, window, reruns)
