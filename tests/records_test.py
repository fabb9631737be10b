#!/usr/bin/env python3
"""The Python tests' record codec (records.py) against the program's layout,
as the program prints it (RecordLayout.cpp), and a round trip through it.

    records_test.py RECORD_LAYOUT_PROGRAM
"""

import math
import os
import struct
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import records  # noqa: E402

PROGRAM = None


class Records(unittest.TestCase):
    def test_the_codec_has_the_programs_layout(self):
        lines = subprocess.run([PROGRAM], check=True, capture_output=True, text=True).stdout.split("\n")
        size, *fields = [line.split() for line in lines if line]
        self.assertEqual(size, ["size", str(records.RECORD_SIZE)])
        layout = {name: (int(offset), int(length)) for name, offset, length in fields}
        ours = {name: (offset, struct.calcsize(form)) for name, (offset, form) in records.FIELDS.items()}
        self.assertEqual(ours, layout)

    def test_round_trip(self):
        for case in [(1, "Иванов И.И.", 12, 1.5, 0.0), (-7, "", 0, -0.25, math.inf),
                     (2**31 - 1, "Я" * records.NAME_SIZE, -2**31, 1e300, 72000.0)]:
            with self.subTest(case=case):
                data = records.encode(*case)
                self.assertEqual(len(data), records.RECORD_SIZE)
                self.assertEqual(tuple(records.decode(data)), case)
        self.assertEqual(records.decode_all(records.encode(*case) * 3), [records.decode(records.encode(*case))] * 3)
        with self.assertRaises(ValueError):
            records.encode(1, "Я" * (records.NAME_SIZE + 1), 1, 1.0)


if __name__ == "__main__":
    PROGRAM = sys.argv.pop(1)
    unittest.main(verbosity=2)
