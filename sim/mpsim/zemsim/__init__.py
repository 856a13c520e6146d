"""The management-processor simulator's package."""
