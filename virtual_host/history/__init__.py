"""The history of the page server's plays (`store`): kept in SQLite in the output folder, shown by
the page and exported as one CSV."""
