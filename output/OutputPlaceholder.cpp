// Output of this build; replaced as the writer arrives.
