"""A short tour of pyVRQ: what a Python program sees when it imports the module."""

import pyVRQ


def main() -> None:
    print(f"imported pyVRQ from {pyVRQ.__file__}")
    print(f"module doc: {pyVRQ.__doc__}")


if __name__ == "__main__":
    main()
