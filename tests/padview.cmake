# Tests of padview.
