"""The results history on a SQLite file and on a real PostgreSQL server: the same tests
run against both."""

import datetime
import json
import os
import sqlite3
import subprocess
import sys

import pytest

from korvo import results
from korvo.reporter import campaign, history
from korvo.reporter.cli import main
from korvo.reporter.history import queries, schema

from support import postgres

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
            first = queries.jobs(store)[0]
            assert d.still_failing[0].failing_since[0] == first.id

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
    def test_a_store_of_the_previous_schema_is_upgraded(self, tmp_path):
        path = str(tmp_path / "old.db")
        conn = sqlite3.connect(path)
        for statement in schema.tables("sqlite", version=1):
            conn.execute(statement)
        conn.execute("INSERT INTO meta VALUES ('schema_version', '1')")
        conn.execute("INSERT INTO series (id, name) VALUES (1, 'n')")
        conn.execute("INSERT INTO texts (id, text) VALUES (1, 'passed')")
        conn.execute("INSERT INTO testcases (id, script, path, kind) VALUES (1, 's.py', 'tc1', 'Testcase')")
        conn.execute("INSERT INTO jobs VALUES (1, 1, 'old', 1, 2, 1.0, 'passed', '{}', 1, 1, 1, 'f', 'd', 3)")
        conn.execute("INSERT INTO runs VALUES (1, 1, 0, 0, 1, 0.25, 1.5, NULL)")
        conn.commit()
        conn.close()
        with history.open_store("sqlite:///" + path) as store:
            assert store.query("SELECT start_ms, runtime_ms FROM runs") == [(250, 1500)]
            assert store.query("SELECT value FROM meta") == [(str(schema.VERSION),)]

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
