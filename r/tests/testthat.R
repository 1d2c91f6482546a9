library(testthat)
library(veltrane)

test_check("veltrane")
