"""The form-data file and its option list."""

from __future__ import annotations

import json

import pytest

FIB = [1.0, 1.0, 2.0, 3.0, 5.0, 8.0, 13.0, 21.0]
FIB_WHOLE = [1, 1, 2, 3, 5, 8, 13, 21]


def mode1(family="dozens", progression=FIB, play="ftw", wait=0, reset=0):
    return ["mode 1", family, progression, play, wait, reset]


def mode2(progression=FIB, pair="ftw", wait=0, reset=0):
    return ["mode 2", progression, pair, wait, reset]


@pytest.mark.parametrize(
    "data, expected",
    [
        ({}, mode1()),
        # modes
        ({"vr_mode": " Mode 2 "}, mode2()),
        ({"vr_mode": "mode2"}, mode2()),
        ({"vr_mode": "2"}, mode2()),
        ({"vr_mode": 2}, mode2()),
        ({"vr_mode": "mode 3"}, mode1()),
        ({"vr_mode": "mode  2"}, mode1()),
        ({"vr_mode": None}, mode1()),
        # progressions
        ({"vr_progression": "2,4,6"}, mode1(progression=[2.0, 4.0, 6.0])),
        ({"vr_progression": "[2, 4, 6]"}, mode1(progression=[2.0, 4.0, 6.0])),
        ({"vr_progression": "2;4;6"}, mode1(progression=[2.0, 4.0, 6.0])),
        ({"vr_progression": "2; 4 ;6;"}, mode1(progression=[2.0, 4.0, 6.0])),
        ({"vr_progression": "5"}, mode1(progression=[5.0])),
        ({"vr_progression": "1e2"}, mode1(progression=[100.0])),
        ({"vr_progression": [3, "4"]}, mode1(progression=[3.0, 4.0])),
        ({"vr_progression": 7}, mode1(progression=[7.0])),
        ({"vr_progression": "('1', 2.5, -3, 0)"}, mode1(progression=[1.0, 2.5, -3.0, 0.0])),
        ({"vr_progression": ""}, mode1(progression=FIB_WHOLE)),
        ({"vr_progression": " ; ,"}, mode1(progression=FIB_WHOLE)),
        ({"vr_progression": []}, mode1(progression=FIB_WHOLE)),
        # counts
        ({"wait": "3", "vr_reset": "4"}, mode1(wait=3, reset=4)),
        ({"wait": "-2", "vr_reset": -1}, mode1()),
        ({"wait": "2.5", "vr_reset": "abc"}, mode1()),
        ({"wait": 2.9, "vr_reset": " 7 "}, mode1(wait=2, reset=7)),
        ({"wait": "", "vr_reset": None}, mode1()),
        ({"wait": float("nan"), "vr_reset": float("inf")}, mode1()),
        ({"vr_wait": 5}, mode1()),
        # family and play
        ({"vr_family": "Columns"}, mode1(family="columns")),
        ({"vr_family": "col"}, mode1(family="columns")),
        ({"vr_family": "column"}, mode1(family="columns")),
        ({"vr_family": "dozen"}, mode1()),
        ({"vr_family": ""}, mode1()),
        ({"vr_family": "xyz"}, mode1()),
        ({"vr_play": "First Twelve"}, mode1(play="first")),
        ({"vr_play": "second dozen"}, mode1(play="second")),
        ({"vr_play": "third"}, mode1(play="third")),
        ({"vr_play": "2nd"}, mode1()),
        ({"vr_play": ""}, mode1()),
    ],
)
def test_mode1_and_common_fields(verrow, data, expected):
    got = verrow.process_verrow_data(data)
    assert got == expected
    assert [type(x) for x in got[2]] == [type(x) for x in expected[2]]


@pytest.mark.parametrize(
    "pair, key",
    [
        ("D2C3", "d2c3"),
        ("d 3 c 1", "d3c1"),
        ("dozen 1, column 2", "d1c2"),
        ("1,2", "d1c2"),
        ("d1,c2", "d1c2"),
        ("column 2 dozen 1", "d2c1"),
        ("123", "d1c2"),
        ("d4c1", "ftw"),
        ("4,1", "ftw"),
        ("7", "ftw"),
        ("random", "ftw"),
        ("F T W", "ftw"),
        ("x d1c3 d2c2", "d1c3"),
        ("d\t1c2", "d1c2"),
        ("\u0661\u0662", "ftw"),
        (12, "d1c2"),
        (None, "ftw"),
    ],
)
def test_mode2_pair_keys(verrow, pair, key):
    assert verrow.process_verrow_data({"vr_mode": "mode 2", "vr_pair": pair}) == mode2(pair=key)


@pytest.mark.parametrize(
    "data, error",
    [
        ({"vr_progression": "2;x"}, ValueError),
        ({"vr_progression": "[2;4]"}, ValueError),
        ({"vr_progression": None}, ValueError),
        ({"vr_progression": [1, "two"]}, ValueError),
        ({"vr_progression": "__import__('os')"}, ValueError),
    ],
)
def test_unreadable_progression_fails(verrow, data, error):
    with pytest.raises(error):
        verrow.process_verrow_data(data)


@pytest.mark.parametrize("data", [None, [], "text"])
def test_data_without_get_fails_at_first_key(verrow, data):
    with pytest.raises(AttributeError):
        verrow.process_verrow_data(data)


def test_data_is_only_read(verrow):
    data = {"vr_mode": "mode 2", "vr_progression": [1, 2], "vr_pair": "d1c1"}
    before = json.dumps(data)
    verrow.process_verrow_data(data)
    assert json.dumps(data) == before


@pytest.mark.parametrize(
    "content, expected",
    [
        ("", None),
        ("null", None),
        ('{"vr_mode": "mode 2", "wait": "1"}', {"vr_mode": "mode 2", "wait": "1"}),
        ("[1, 2]", [1, 2]),
        ('"text"', "text"),
    ],
)
def test_read_data_from_file(verrow, tmp_path, content, expected):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    assert verrow.read_data_from_file(str(path)) == expected


@pytest.mark.parametrize("content", ["   ", '{"vr_mode": "mo', "{} {}"])
def test_read_data_rejects_what_is_not_one_json_value(verrow, tmp_path, content):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    with pytest.raises(json.JSONDecodeError):
        verrow.read_data_from_file(str(path))


def test_read_data_missing_file(verrow, tmp_path):
    with pytest.raises(FileNotFoundError):
        verrow.read_data_from_file(str(tmp_path / "nope.txt"))


# --- objects that only look like the usual types -------------------------------------------------
def text_with(value, **answers):
    """A str whose named methods answer as given ("self": the object itself; a callable: its result)."""

    def answer(a):
        return lambda self, *args: self if a == "self" else a() if callable(a) else a

    return type("Text", (str,), {name: answer(a) for name, a in answers.items()})(value)


class ClearsOnFloat(str):
    """A number text whose float() first empties the list that holds it."""

    home: list = []

    def __float__(self):
        self.home.clear()
        return float(str(self))


def clearing_list(*items):
    out = list(items)
    ClearsOnFloat.home = out
    return out


def pieces_cleared_by_strip():
    pieces = []
    pieces.extend([text_with("2", strip=lambda: pieces.clear() or "2"), "3"])
    return pieces


@pytest.mark.parametrize(
    "value, expected",
    [
        # the items converted are those the container held when the conversion began
        (lambda: clearing_list(ClearsOnFloat("2"), "3", 4), [2.0, 3.0, 4.0]),
        (lambda: text_with("2;4", __str__="self", replace="self", split=("2", " ", "4")), [2.0, 4.0]),
        (lambda: text_with("2;4", __str__="self", replace="self", split=pieces_cleared_by_strip), [2.0, 3.0]),
        # a piece is blank when its strip() is false, whatever that strip() returns
        (lambda: text_with("x", __str__="self", replace="self", split=[text_with("x", strip=0)]), FIB_WHOLE),
    ],
)
def test_progression_of_odd_containers(verrow, value, expected):
    assert verrow.process_verrow_data({"vr_progression": value()})[2] == expected


@pytest.mark.parametrize(
    "data, error",
    [
        ({"vr_progression": text_with("x", __str__="self", replace="self", split=5)}, "'int' object is not iterable"),
        (
            {"vr_family": text_with("Col", __str__="self", strip=text_with("col", lower=5))},
            "'int' object has no attribute 'startswith'",
        ),
    ],
    ids=["split-not-iterable", "lower-not-text"],
)
def test_odd_text_fails_as_the_interpreter_would(verrow, data, error):
    with pytest.raises(Exception, match=error):
        verrow.process_verrow_data(data)


@pytest.mark.parametrize("digits, expected", [(("1", "2"), "d1c2"), (["3", "9"], "ftw"), (5, TypeError)])
def test_pair_digits_of_any_sequence(verrow, monkeypatch, digits, expected):
    import re

    monkeypatch.setattr(re, "findall", lambda pattern, text: digits)
    data = {"vr_mode": "2", "vr_pair": "12"}
    if expected is TypeError:
        with pytest.raises(TypeError):
            verrow.process_verrow_data(data)
    else:
        assert verrow.process_verrow_data(data)[2] == expected


def test_pair_digits_are_read_in_order(verrow, monkeypatch):
    import re

    class Digits(list):
        read: list[int] = []

        def __getitem__(self, i):
            self.read.append(i)
            return list.__getitem__(self, i)

    monkeypatch.setattr(re, "findall", lambda pattern, text: Digits(["2", "3"]))
    assert verrow.process_verrow_data({"vr_mode": "2", "vr_pair": "23"})[2] == "d2c3"
    assert Digits.read == [0, 1]
