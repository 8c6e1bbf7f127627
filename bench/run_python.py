"""Python-level benchmarks; each figure is printed beside its baseline from the same run."""


def main() -> None:
    print("python benchmarks: none yet")


if __name__ == "__main__":
    main()
