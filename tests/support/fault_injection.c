/* placeholder: replaced by the fault injection library */
