"""The frozen host's chart module: the class that a live play opens."""


class LiveGraph:
    def __init__(self, caption, name, icon_path, starting_balance):
        self.points = [starting_balance]
