SELECT * FROM t WHERE a = :A AND b = :"b c" -- :x
; UPDATE t SET n = :[n 1] /* :y */ WHERE s = 'it''s :z';