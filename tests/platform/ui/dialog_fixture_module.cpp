// A module that carries nothing but the test dialogs in its resources.
