"""The pace check itself, on poll times of known kinds (no guest needed)."""

import unittest

from pace import pace_fault


def times(gaps, start=1000):
    out = [start]
    for gap in gaps:
        out.append(out[-1] + gap)
    return out


class PaceCheck(unittest.TestCase):
    def test_cases(self):
        table = [
            # (what, gaps in ms, a fault expected)
            ("on time, a turn late each", [330, 350, 320, 360, 340, 330, 350, 340], False),
            ("one poll 180 ms late on the line, the next on time",
             [340, 520, 160, 340, 330, 350, 340, 330], False),
            ("the machine stalled a second once", [340, 1350, 330, 340, 350, 330, 340, 340],
             False),
            ("a poll every loop turn", [110, 100, 120, 100, 110, 100, 100, 110], True),
            ("every other poll early by 150 ms", [150, 450, 150, 450, 150, 450, 150, 450],
             False),
            ("early twice in a row", [330, 150, 150, 330, 340, 330, 350, 340], True),
            ("the pace of the 500 ms button", [520, 540, 510, 530, 520, 560, 510, 530], True),
            ("the start's 2 s pace", [2010, 2030, 2020, 2040, 2010, 2020], True),
            ("too few polls", [330, 330, 330], True),
        ]
        for what, gaps, faulty in table:
            with self.subTest(what):
                fault = pace_fault(times(gaps), 300, 500)
                self.assertEqual(fault is not None, faulty, fault)


if __name__ == "__main__":
    unittest.main()
