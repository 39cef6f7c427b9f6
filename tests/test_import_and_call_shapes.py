"""Importing Verrow and calling its functions: namespace, one interpreter, call shapes."""

from __future__ import annotations

import pytest

from support.interpreters import VIRTUAL_HOST, run_with_host

NAMESPACE = [
    "Wheelhand",
    "np",
    "time",
    "random",
    "Live_Graph",
    "os",
    "tk",
    "json",
    "messagebox",
    "datetime",
    "simpledialog",
    "test",
    "read_data_from_file",
    "process_verrow_data",
    "Verrow_Strategy",
    "Verrow_Simulator",
    "Verrow_Percentage",
    "Verrow_Optimal_Base_Unit",
]


def test_namespace_in_order_with_real_imports(fresh):
    r = fresh(
        f"""
        import Verrow, numpy, time, random, os, json, tkinter, datetime, Wheelhand, Live_Graph
        from tkinter import messagebox, simpledialog
        public = [k for k in vars(Verrow) if not k.startswith('__')]
        print(public)
        assert Verrow.__doc__ is None
        assert not hasattr(Verrow, '__all__')
        assert Verrow.np is numpy and Verrow.tk is tkinter and Verrow.messagebox is messagebox
        assert Verrow.simpledialog is simpledialog and Verrow.datetime is datetime.datetime
        assert Verrow.Wheelhand is Wheelhand and Verrow.Live_Graph is Live_Graph and Verrow.test == 0
        assert Verrow.time is time and Verrow.random is random and Verrow.os is os and Verrow.json is json
        for name in {NAMESPACE!r}[12:]:
            f = getattr(Verrow, name)
            assert type(f).__name__ == 'builtin_function_or_method', f
            assert f.__name__ == name and f.__qualname__ == name and f.__module__ == 'Verrow'
            assert f.__self__ is None
            assert (f.__doc__ is not None) == (name == 'process_verrow_data'), name
        assert 'vr_pair' in Verrow.process_verrow_data.__doc__
        assert Verrow.__file__.endswith(('.so', '.pyd')) and Verrow.__package__ == ''
        assert not hasattr(Verrow, '__path__')
    """
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == str(NAMESPACE)


def test_missing_host_fails_with_init_entry_then_import_succeeds(fresh, tmp_path):
    # The host module appears on the path only after the first attempt.
    r = fresh(
        f"""
        import sys, traceback, shutil
        try:
            import Verrow
        except ImportError as e:
            tb = traceback.extract_tb(e.__traceback__)
            print('failed', e.name, [f.name for f in tb][-1])
        assert 'Verrow' not in sys.modules
        import pathlib
        for module in pathlib.Path({str(VIRTUAL_HOST)!r}).glob('*.py'):  # the host and what it imports
            shutil.copy(module, {str(tmp_path)!r})
        shutil.copytree(pathlib.Path({str(VIRTUAL_HOST)!r}) / 'host', pathlib.Path({str(tmp_path)!r}) / 'host')
        sys.path.insert(0, {str(tmp_path)!r})
        import importlib; importlib.invalidate_caches()
        import Verrow
        print('ok', Verrow.test, 'Wheelhand' in vars(Verrow))
    """,
        pythonpath=[],
    )
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[:2] == ["failed Wheelhand init Verrow", "ok 0 True"]


def test_failed_exec_binds_nothing_after_the_failing_step(fresh):
    r = fresh("""
        import importlib.util, sys
        sys.modules['Live_Graph'] = None   # import of Live_Graph now fails
        try:
            import Verrow
        except ImportError:
            pass
        print(sys.modules.get('Verrow'))
        spec = importlib.util.find_spec('Verrow')
        module = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(module)
        except ImportError as e:
            print(type(e).__name__, e.name)
        print([k for k in vars(module) if not k.startswith('__')])
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines() == ["None", "ModuleNotFoundError Live_Graph", str(NAMESPACE[:4])]


def test_reimport_and_reload_keep_the_module(fresh):
    r = fresh("""
        import sys, importlib, importlib.util, Wheelhand
        import Verrow
        first = Verrow
        Verrow.test = 5            # a reload must not bind anything again
        importlib.reload(Verrow)
        assert Verrow.test == 5
        del sys.modules['Verrow']
        import Verrow as again
        assert again is first and again.test == 5
        spec = importlib.util.find_spec('Verrow')
        other = importlib.util.module_from_spec(spec)
        assert other is first
        print('same')
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "same"


def test_exec_on_another_module_object_is_refused(fresh):
    # Two module objects made before either is executed: the second exec is refused.
    r = fresh("""
        import importlib.util, _imp, Wheelhand
        spec = importlib.util.find_spec('Verrow')
        first, second = _imp.create_dynamic(spec), _imp.create_dynamic(spec)
        assert first is not second
        _imp.exec_dynamic(first)
        try:
            _imp.exec_dynamic(second)
        except RuntimeError as e:
            print(e)
        _imp.exec_dynamic(first)   # the same object again: nothing happens
        assert _imp.create_dynamic(spec) is first
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "Module 'Verrow' has already been imported. Re-initialisation is not supported."


@pytest.mark.parametrize("isolated", [True, False])
def test_sub_interpreter_is_refused(fresh, isolated):
    r = fresh(f"""
        import sys
        import Verrow
        if sys.version_info >= (3, 13):   # the failure comes back as a description
            import _interpreters as interpreters
            interp = interpreters.create("isolated" if {isolated} else "legacy")
            try:
                failure = interpreters.run_string(interp, "import Verrow")
                print(f"<class '{{failure.type.__name__}}'>: {{failure.msg}}" if failure else None)
            finally:
                interpreters.destroy(interp)
        else:
            import _xxsubinterpreters as interpreters
            interp = interpreters.create(isolated={isolated})
            try:
                interpreters.run_string(interp, "import Verrow")
            except interpreters.RunFailedError as e:
                print(e)
            finally:
                interpreters.destroy(interp)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == (
        "<class 'ImportError'>: Interpreter change detected - this module can only be loaded into "
        "one interpreter per process."
    )


FMT_COUNT = "{}() takes exactly {} positional argument{} ({} given)"


@pytest.mark.parametrize(
    "name, args, kwargs, message",
    [
        ("Verrow_Simulator", (1, 2, 3, 4, 5), {}, FMT_COUNT.format("Verrow_Simulator", 4, "s", 5)),
        ("Verrow_Simulator", (1,), {"goal": 1, "initial_balance": 2}, FMT_COUNT.format("Verrow_Simulator", 4, "s", 3)),
        (
            "Verrow_Simulator",
            (1, 2, 3, 4),
            {"base_unit": 1},
            "Verrow_Simulator() got multiple values for keyword argument 'base_unit'",
        ),
        (
            "Verrow_Percentage",
            (1, 2, 3, 4, 5, 6),
            {"speed": 1},
            "Verrow_Percentage() got an unexpected keyword argument 'speed'",
        ),
        ("Verrow_Optimal_Base_Unit", (), {}, FMT_COUNT.format("Verrow_Optimal_Base_Unit", 7, "s", 0)),
        ("Verrow_Strategy", tuple(range(12)), {}, FMT_COUNT.format("Verrow_Strategy", 11, "s", 12)),
        ("Verrow_Strategy", tuple(range(10)), {}, FMT_COUNT.format("Verrow_Strategy", 11, "s", 10)),
        ("read_data_from_file", (), {"file_path": "x"}, "Verrow.read_data_from_file() takes no keyword arguments"),
        ("read_data_from_file", (), {}, "Verrow.read_data_from_file() takes exactly one argument (0 given)"),
        ("process_verrow_data", ({}, {}), {}, "Verrow.process_verrow_data() takes exactly one argument (2 given)"),
    ],
)
def test_call_shapes(verrow, name, args, kwargs, message):
    with pytest.raises(TypeError) as info:
        getattr(verrow, name)(*args, **kwargs)
    assert str(info.value) == message


def test_keywords_in_any_order_run_like_positions(verrow):
    import random

    random.seed(7)
    by_position = [verrow.Verrow_Simulator(0.5, 100, 20, 60) for _ in range(200)]
    random.seed(7)
    by_keyword = [verrow.Verrow_Simulator(max_loss=60, goal=20, base_unit=0.5, initial_balance=100) for _ in range(200)]
    assert by_position == by_keyword and set(by_position) == {"yes", "no"}


def test_errors_carry_the_function_entry(verrow):
    import traceback

    with pytest.raises(TypeError) as info:
        verrow.Verrow_Simulator(1, "a", 2, 3)
    entries = traceback.extract_tb(info.value.__traceback__)
    assert [f.name for f in entries][-1] == "Verrow.Verrow_Simulator"
    assert (entries[-1].filename, entries[-1].lineno) == ("strategy/Verrow.cpp", 1)


def test_late_binding_sees_rebound_names(verrow, monkeypatch):
    calls = []
    monkeypatch.setattr(verrow, "Verrow_Simulator", lambda *a: calls.append(a) or "yes")
    assert verrow.Verrow_Percentage(1, 100, 10, 50, "u", True) == 100.0
    assert len(calls) == 10000 and calls[0] == (1, 100, 10, 50)
    monkeypatch.delattr(verrow, "Verrow_Simulator")
    with pytest.raises(NameError, match="Verrow_Simulator"):
        verrow.Verrow_Percentage(1, 100, 10, 50, "u", True)


@pytest.mark.parametrize(
    "args, kwargs",
    [("[0.5, 100, 20, 60]", "None"), ("(0.5, 100, 20, 60)", "[]")],
    ids=["list-for-args", "list-for-keywords"],
)
def test_containers_of_the_wrong_type_from_the_c_api_are_refused(fresh, args, kwargs):
    # What PyArg_ParseTupleAndKeywords answers, where the macros would read a list as a tuple or a dict.
    r = fresh(f"""
        import ctypes, Verrow
        call = ctypes.pythonapi.PyObject_Call
        call.restype = ctypes.py_object
        call.argtypes = [ctypes.py_object, ctypes.py_object, ctypes.c_void_p]
        args, kwargs = {args}, {kwargs}
        try:
            print(call(Verrow.Verrow_Simulator, args, None if kwargs is None else id(kwargs)))
        except SystemError as e:
            print("refused:", "bad argument to internal function" in str(e))
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "refused: True"


@pytest.mark.parametrize("call", ["strategy", "optimal", "percentage"])
def test_keyword_arguments_outlive_their_dict(call):
    # A host that calls through the C API with a dict and clears that dict while the call runs, in a
    # host service or in the standard output that a progress line goes to: the call goes on as if
    # nothing happened, with the same host calls and the same result.
    r = run_with_host(f"""
        import ctypes, gc, io, random
        call = ctypes.pythonapi.PyObject_Call
        call.restype = ctypes.py_object
        call.argtypes = [ctypes.py_object] * 3
        fresh = lambda text: "".join(list(text))  # objects that only the dict holds
        amounts = lambda goal="20": dict(initial_balance=float("100"), goal=float(goal), max_loss=float("50"))
        fn, clear_in, make = dict(
            strategy=(Verrow.Verrow_Strategy, "can_I_bet", lambda: dict(
                casino=fresh("C"), table=fresh("T"), currency=fresh("EUR"), base_unit=float("1.5"), **amounts("1"),
                number=["mode 1", fresh("dozens"), [1], fresh("first"), 0, 0], to_addr=fresh("a@b"),
                version=fresh("v"), liveStats=[])),
            optimal=(Verrow.Verrow_Optimal_Base_Unit, "get_base_units", lambda: dict(
                casino=fresh("C"), table=fresh("T"), currency=fresh("EUR"), **amounts(), username=fresh("u"))),
            percentage=(Verrow.Verrow_Percentage, "print", lambda: dict(
                base_unit=float("0.5"), **amounts(), username=fresh("u"), already_checked=[])),
        )[{call!r}]

        def run(clear):
            kwargs = make()
            def clearing():
                if clear:
                    kwargs.clear()
                    gc.collect()
            host = ScriptedHost(results=[5], closed=[False, False], chips=[0.5, 1]).install(monkeypatch, Verrow)
            class Output(io.StringIO):
                def write(self, text):
                    clearing()
                    return super().write(text)
            if clear_in == "print":
                sys.stdout = Output()
            else:
                service = getattr(Verrow.Wheelhand, clear_in)
                setattr(Verrow.Wheelhand, clear_in, lambda *args: (clearing(), service(*args))[1])
            random.seed(3)
            try:
                result = call(fn, (), kwargs)
            finally:
                sys.stdout = sys.__stdout__
                monkeypatch.undo()
            assert (kwargs == {{}}) == clear
            return result, host.calls

        cleared, plain = run(True), run(False)
        print(cleared == plain, plain)
    """)
    assert r.returncode == 0, r.stderr
    assert r.stdout.splitlines()[-1].startswith("True ("), r.stdout
