"""The guest suite's host side (tests/guest/suite.py runs it): the local archive, the job
disk, the virtual boards, qemu and its monitor, the console's requests."""
