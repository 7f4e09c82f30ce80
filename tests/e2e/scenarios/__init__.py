"""Scenarios: each module registers its scenarios with @scenario (see HACKING.md)."""
