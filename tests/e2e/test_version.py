import unittest
from wfe2e import WrenfoldTestCase


class StartTest(WrenfoldTestCase):
    def test_program_starts(self):
        run = self.run_wf("-info")
        self.assertIn("3.2.5", run.out)


if __name__ == "__main__":
    unittest.main()
