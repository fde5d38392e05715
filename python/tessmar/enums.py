"""Filled in as the native module needs it."""
